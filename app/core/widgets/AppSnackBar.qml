import QtQuick
import App

// A short message at the bottom of its parent: an optional icon and one line of text, gone
// after `durationMs`. A new message replaces the one shown.
Item {
    id: bar
    property var skin: AppTheme.skin
    property string text: ""
    property string icon: ""
    property color iconColor: skin.success
    property color background: skin.surface
    property color textColor: skin.textPrimary
    readonly property bool shown: hideTimer.running

    // show({ text, icon, iconColor, background, textColor, durationMs })
    function show(message) {
        text = message.text || ""
        icon = message.icon || ""
        iconColor = message.iconColor || skin.success
        background = message.background || skin.surface
        textColor = message.textColor || skin.textPrimary
        hideTimer.interval = message.durationMs || 3000
        hideTimer.restart()
    }
    function hide() { hideTimer.stop() }

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 32
    width: Math.min(message.implicitWidth + (icon.length > 0 ? 34 : 0) + 48, parent ? parent.width - 64 : 640)
    height: 52
    z: 100
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 160 } }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Timer { id: hideTimer; repeat: false }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: bar.background
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    Row {
        id: body
        anchors.centerIn: parent
        spacing: 12
        AppText {
            visible: bar.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: bar.icon
            font.family: "Material Icons"
            font.pixelSize: 22
            color: bar.iconColor
        }
        AppText {
            id: message
            anchors.verticalCenter: parent.verticalCenter
            width: bar.width - 48 - (bar.icon.length > 0 ? 34 : 0)
            text: bar.text
            elide: Text.ElideRight
            font.family: bar.skin.bodyFont
            font.pixelSize: 15
            color: bar.textColor
        }
    }
}
