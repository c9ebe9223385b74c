import QtQuick
import App

// The home's retry button: a refresh icon and a text on the accent colour.
TvFocusable {
    id: button

    property string text: ""
    property var retry: null
    property color textColor: skin.onAccent

    width: row.implicitWidth + 32
    height: 40
    radius: skin.controlRadius
    focusScale: 1.06
    action: () => { if (button.retry) button.retry() }
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: button.radius
        color: button.skin.accent
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: "refresh"
            font.family: "Material Icons"
            font.pixelSize: 20
            color: button.textColor
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.textColor
            font.family: button.skin.bodyFont
            font.pixelSize: 15
            font.weight: Font.Bold
        }
    }
}
