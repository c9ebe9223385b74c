import QtQuick
import App

// An empty library list: a large faded icon above a line of text.
Column {
    id: view

    property var skin: AppTheme.skin
    property string icon: ""
    property string text: ""

    spacing: 16
    AppText {
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.icon
        font.family: "Material Icons"
        font.pixelSize: 64
        color: view.skin.textMuted
        opacity: 0.4
    }
    AppText {
        width: view.width
        horizontalAlignment: Text.AlignHCenter
        text: view.text
        wrapMode: Text.Wrap
        font.family: view.skin.bodyFont
        font.pixelSize: 16
        color: view.skin.textSecondary
    }
}
