import QtQuick
import App

// A chip of a filter row (category, league, channel group): an optional icon and a label, filled
// with the accent while selected, else a surface chip with a divider border.
TvFocusable {
    id: chip

    property string label: ""
    property string icon: ""
    property bool selected: false

    width: row.implicitWidth + 32
    height: 40
    radius: Math.max(2, Math.min(20, skin.controlRadius))
    focusScale: 1.08
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected

    Rectangle {
        anchors.fill: parent
        radius: chip.radius
        color: chip.selected ? chip.skin.accent : chip.skin.surface
        border.width: chip.selected ? 0 : 1
        border.color: chip.skin.divider
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        AppText {
            visible: chip.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: chip.icon
            font.family: "Material Icons"
            font.pixelSize: 18
            color: chip.selected ? chip.skin.onAccent : chip.skin.textSecondary
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            font.family: chip.skin.bodyFont
            font.pixelSize: 14
            font.weight: chip.selected ? Font.Bold : Font.Normal
            color: chip.selected ? chip.skin.onAccent : chip.skin.textPrimary
        }
    }
}
