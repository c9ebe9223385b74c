import QtQuick
import App

// What the shell opens for an available update while the App module has no UpdateDialog: a
// notice of the version and its changes. An UpdateDialog type takes its place by offering the
// same show(context, manifest), manifest being { version, buildNumber, changelog, platforms }.
QtObject {
    function show(context, manifest) {
        const navigator = Routes.navigatorOf(context)
        if (!navigator) return Promise.resolve(null)
        return navigator.showDialog(Qt.resolvedUrl("UpdateNoticeView.qml"), { manifest: manifest })
    }
}
