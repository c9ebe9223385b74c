import QtQuick
import App

// A filled or outlined button of the sign-in pages: an optional icon (or a small progress
// indicator while `busy`) and a label.
TvFocusable {
    id: button
    property string text: ""
    property string icon: ""
    property bool filled: true
    property bool busy: false
    property real fontSize: 15

    implicitWidth: row.implicitWidth + 40
    height: 44
    radius: Math.max(2, Math.min(20, skin.controlRadius))
    focusScale: 1.04
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: button.radius
        color: button.filled ? button.skin.accent : button.skin.surface
        border.width: button.filled ? 0 : 1
        border.color: button.skin.divider
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Spinner {
            visible: button.busy
            anchors.verticalCenter: parent.verticalCenter
            size: 18
            color: button.filled ? button.skin.onAccent : button.skin.accent
            running: visible
        }
        AppText {
            visible: !button.busy && button.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: button.icon
            font.family: "Material Icons"
            font.pixelSize: 20
            color: button.filled ? button.skin.onAccent : button.skin.textPrimary
        }
        AppText {
            visible: !button.busy || !button.filled
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font.family: button.skin.bodyFont
            font.pixelSize: button.fontSize
            font.weight: Font.Bold
            color: button.filled ? button.skin.onAccent : button.skin.textPrimary
        }
    }
}
