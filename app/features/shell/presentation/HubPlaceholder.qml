import QtQuick
import App

// Stands in for a hub whose screen the App module does not have yet: the hub's name and one
// focusable panel, so the shell's focus and back handling work the same on every hub.
FocusScope {
    id: placeholder

    property string hubId: ""
    property string title: ""
    property string mediaType: ""
    property string icon: ""
    property bool autofocusFirst: false
    property var returnToSidebar: null
    // False inside a hub, where focus stays on the segment bar until the user moves down.
    property bool takesFocus: true
    readonly property var skin: AppTheme.skin
    readonly property Item firstControl: panel

    Column {
        x: 56
        y: 48
        spacing: 14
        AppText {
            text: placeholder.title
            font.family: placeholder.skin.displayFont
            font.pixelSize: 40
            font.weight: Font.ExtraBold
            color: placeholder.skin.textPrimary
        }
        Rectangle { width: 56; height: 4; radius: 2; color: placeholder.skin.accent }
        Item { width: 1; height: 12 }
        TvFocusable {
            id: panel
            width: Math.min(placeholder.width - 112, 520)
            height: 120
            radius: placeholder.skin.cardRadius
            autofocus: placeholder.takesFocus
            Rectangle {
                anchors.fill: parent
                radius: panel.radius
                color: placeholder.skin.surface
                border.width: 1
                border.color: placeholder.skin.divider
            }
            AppText {
                anchors.centerIn: parent
                text: "ZelvikTV"
                font.family: placeholder.skin.displayFont
                font.pixelSize: 20
                color: placeholder.skin.textMuted
            }
        }
    }
}
