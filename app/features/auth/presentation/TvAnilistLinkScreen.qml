import QtQuick
import App

// Stands in for the AniList link page until it is written: the brand and a link mark on a
// full page, which Back closes.
FocusScope {
    id: page
    readonly property var skin: AppTheme.skin
    focus: true
    Rectangle { anchors.fill: parent; color: page.skin.background }
    Column {
        anchors.centerIn: parent
        spacing: 18
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "auto_awesome"
            font.family: "Material Icons"
            font.pixelSize: 96
            color: page.skin.accent
        }
        ZelvikTvWordmark { anchors.horizontalCenter: parent.horizontalCenter; size: 34 }
    }
}
