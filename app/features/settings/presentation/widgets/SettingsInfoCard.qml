import QtQuick
import App

// An information row: icon tile, title and the value in a chip. Not focusable.
Item {
    id: card

    property var skin: AppTheme.skin
    property string icon: ""
    property string title: ""
    property string value: ""

    width: parent ? parent.width : 600
    height: 76
    Accessible.role: Accessible.StaticText
    Accessible.name: title + " " + value

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: card.skin.surface
        border.width: 1
        border.color: card.skin.divider
    }
    Rectangle {
        id: tile
        x: 18
        anchors.verticalCenter: parent.verticalCenter
        width: 44; height: 44
        radius: 10
        color: card.skin.surfaceRaised
        AppText {
            anchors.centerIn: parent
            text: card.icon
            font.family: "Material Icons"
            font.pixelSize: 24
            color: card.skin.textSecondary
        }
    }
    AppText {
        anchors.left: tile.right
        anchors.leftMargin: 16
        anchors.right: chip.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: card.title
        font.family: card.skin.displayFont
        font.pixelSize: 18
        font.weight: Font.DemiBold
        color: card.skin.textPrimary
        elide: Text.ElideRight
    }
    Rectangle {
        id: chip
        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        width: valueText.implicitWidth + 24
        height: 32
        radius: 8
        color: card.skin.surfaceRaised
        border.width: 1
        border.color: card.skin.divider
        AppText {
            id: valueText
            anchors.centerIn: parent
            text: card.value
            font.family: card.skin.monoFont
            font.pixelSize: 14
            color: card.skin.textSecondary
        }
    }
}
