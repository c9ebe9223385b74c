import QtQuick
import App

// The fastest-stream dialog as the player shows it, over a plain page, for `dialogState`.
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
    }
}
