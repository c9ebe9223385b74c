import QtQuick
import App

// A button of the update dialog: plain, or filled with the accent with an icon before its label.
TvFocusable {
    id: button
    property string label: ""
    property string icon: ""
    property bool primary: false

    width: row.implicitWidth + 36
    height: 44
    radius: Math.max(4, Math.min(12, skin.controlRadius))
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: button.radius
        color: button.primary ? button.skin.accent : "transparent"
        border.width: button.primary ? 0 : 1
        border.color: button.skin.divider
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        AppText {
            visible: button.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: button.icon
            font.family: "Material Icons"
            font.pixelSize: 20
            color: button.primary ? button.skin.onAccent : button.skin.textPrimary
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: button.skin.bodyFont
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: button.primary ? button.skin.onAccent : button.skin.textPrimary
        }
    }
}
