import QtQuick
import App

// The app's home at full size: the splash over the shell, as at start.
Item {
    id: root
    width: 1920
    height: 1080
    readonly property Item home: navigator.currentItem
    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, true) }
    Navigator {
        id: navigator
        anchors.fill: parent
        focus: true
        initialItem: TvAppHome {}
    }
    Component.onCompleted: SettingsProvider.markThemePromptSeen()
}
