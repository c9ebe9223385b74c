import QtQuick
import App

// The header row of a library page: icon, title and a count badge; children (a button) sit at
// the right end.
Item {
    id: header

    property var skin: AppTheme.skin
    property string icon: ""
    property string title: ""
    property string badge: ""

    height: 48

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: header.icon
            font.family: "Material Icons"
            font.pixelSize: 28
            color: header.skin.accent
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: header.title
            font.family: header.skin.displayFont
            font.pixelSize: 28
            font.weight: Font.Black
            color: header.skin.textPrimary
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: badgeText.implicitWidth + 18
            height: 26
            radius: 13
            color: header.skin.surface
            border.width: 1
            border.color: header.skin.divider
            AppText {
                id: badgeText
                objectName: "library_badge"
                anchors.centerIn: parent
                text: header.badge
                font.family: header.skin.monoFont
                font.pixelSize: 13
                font.weight: Font.Bold
                color: header.skin.textSecondary
            }
        }
    }
}
