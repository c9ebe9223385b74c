import QtQuick
import App

// The community channels side by side, each as a QR code of its address with its name and
// short address. The cards open nothing; only "Cancel" takes focus.
SettingsDialog {
    id: dialog
    icon: "forum"
    title: texts.communityTitle
    description: texts.communityMessage
    maxWidth: 680
    onOpened: cancelButton.forceActiveFocus()

    Row {
        id: channels
        width: parent.width
        spacing: 16
        Repeater {
            model: [
                { name: dialog.texts.telegram, url: TvSettings.telegramUrl, short: TvSettings.telegramShort },
                { name: dialog.texts.discord, url: TvSettings.discordUrl, short: TvSettings.discordShort }
            ]
            // _buildCommunityQrCard
            Rectangle {
                required property var modelData
                width: (channels.width - channels.spacing) / 2
                height: cardColumn.implicitHeight + 32
                radius: 12
                color: dialog.skin.surfaceRaised
                border.width: 1
                border.color: dialog.skin.divider
                Column {
                    id: cardColumn
                    y: 16
                    width: parent.width
                    spacing: 10
                    QrTile {
                        anchors.horizontalCenter: parent.horizontalCenter
                        size: 150
                        text: modelData.url
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.name
                        font.family: dialog.skin.displayFont
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: dialog.skin.textPrimary
                    }
                    AppText {
                        width: parent.width - 24
                        anchors.horizontalCenter: parent.horizontalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.short
                        elide: Text.ElideMiddle
                        font.family: dialog.skin.monoFont
                        font.pixelSize: 14
                        color: dialog.skin.accent
                    }
                }
            }
        }
    }
}
