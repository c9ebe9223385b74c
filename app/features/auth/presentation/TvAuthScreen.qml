import QtQuick
import App

// Stands in for the account sign-in page until it is written: the brand and an account mark
// on a full page, which Back closes.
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
            text: "account_circle"
            font.family: "Material Icons"
            font.pixelSize: 96
            color: page.skin.accent
        }
        ZelvikTvWordmark { anchors.horizontalCenter: parent.horizontalCenter; size: 34 }
    }
}
