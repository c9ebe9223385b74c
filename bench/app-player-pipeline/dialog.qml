import QtQuick
import App

// The fastest-stream dialog as the player shows it, over a plain page, for `benchState`.
Item {
    id: root
    width: 1280
    height: 720
    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }
    Rectangle { anchors.fill: parent; color: "#1b2636" }
    property alias dialog: dialog
    FastestStreamDialog {
        id: dialog
        parent: root
        dialogState: benchState
        // Without it the page below is not blurred: the share of the blur in each frame.
        backdropSource: benchBlur ? root : null
    }
}
