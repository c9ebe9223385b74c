import QtQuick
import App

// Asks whether to leave the app. show(context, tvLayout) opens the exit screen above the page
// stack that `context` lies in and answers a promise: true only when "Exit App" was chosen.
// (An object rather than a singleton: singletons that import the module form a load cycle.)
QtObject {
    function show(context, tvLayout) {
        const reduceMotion = ReducedMotion.disableAnimations()
        const navigator = Routes.navigatorOf(context)
        if (!navigator) return Promise.reject(new Error("the exit screen needs a page stack"))
        // Made at run time: a singleton that names the module's controls statically forms a
        // load cycle with them.
        return navigator.showDialog(Qt.resolvedUrl("AppExitScreenView.qml"), {
            tvLayout: tvLayout === undefined ? true : tvLayout,
            reduceMotion: reduceMotion,
            backdropSource: navigator
        }).then(result => result === true)
    }
}
