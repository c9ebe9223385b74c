import QtQuick
import QtQuick.Controls
import App

// The theme picker as a dialog over the whole window. Its parent is the item it was shown
// for, so that it goes away with it.
Popup {
    id: popup
    readonly property Item windowRoot: Routes.windowContentItem(parent)
    readonly property point origin: parent && windowRoot ? parent.mapFromItem(windowRoot, 0, 0)
                                                         : Qt.point(0, 0)
    x: origin.x
    y: origin.y
    width: windowRoot ? windowRoot.width : 0
    height: windowRoot ? windowRoot.height : 0
    padding: 0
    modal: true
    dim: false
    focus: true
    // The dialog closes itself: back and escape through the back gate, a click outside
    // on its scrim.
    closePolicy: Popup.NoAutoClose
    background: null

    contentItem: TvThemeDiscoveryDialog {
        focus: true
        skin: AppTheme.skin
        locale: AppTheme.locale
        onKeepClassic: {
            SettingsProvider.markThemePromptSeen()
            popup.close()
        }
        onApplySelected: preset => {
            SettingsProvider.setUiTheme(preset)
            SettingsProvider.markThemePromptSeen()
            popup.close()
        }
        onDismissed: popup.close()
    }
}
