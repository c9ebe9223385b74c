import QtQuick
import App

// UpdateDialog.show(context, manifest): the update dialog over the page `context` lies in,
// modal; a tap outside does not close it. The promise settles when it has closed. `manifest`
// is the map form of the check's manifest ({ version, buildNumber, changelog, platforms }).
QtObject {
    readonly property Component _view: Component { UpdateDialogView {} }

    function show(context, manifest) {
        const navigator = Routes.navigatorOf(context)
        if (!navigator) return Promise.resolve(null)
        return navigator.showDialog(_view, { manifest: manifest })
    }
}
