import QtQuick
import App

// Share the app: the download page as a QR code, its host name, and the short link with the
// Downloader app's code for Android TV. Only "Cancel" takes focus.
SettingsDialog {
    id: dialog
    icon: "qr_code"
    title: texts.shareTitle
    description: texts.shareMessage
    maxWidth: 640
    onOpened: cancelButton.forceActiveFocus()

    Row {
        width: parent.width
        spacing: 22
        QrTile {
            id: qr
            objectName: "shareQr"
            size: 180
            text: TvSettings.downloadPageUrl
        }
        Column {
            width: parent.width - qr.width - parent.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            AppText {
                width: parent.width
                text: TvSettings.downloadHost
                elide: Text.ElideRight
                font.family: dialog.skin.displayFont
                font.pixelSize: 30
                font.weight: Font.Bold
                color: dialog.skin.textPrimary
            }
            Rectangle {
                width: parent.width
                height: linkColumn.implicitHeight + 28
                radius: 10
                color: dialog.skin.surfaceRaised
                border.width: 1
                border.color: dialog.skin.divider
                Column {
                    id: linkColumn
                    x: 16; y: 14
                    width: parent.width - 32
                    spacing: 6
                    AppText {
                        width: parent.width
                        text: dialog.texts.shortLinkHeading
                        wrapMode: Text.Wrap
                        font.family: dialog.skin.bodyFont
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: dialog.skin.textSecondary
                    }
                    AppText {
                        width: parent.width
                        text: TvSettings.shortLink
                        elide: Text.ElideRight
                        font.family: dialog.skin.monoFont
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: dialog.skin.accent
                    }
                    AppText {
                        width: parent.width
                        text: dialog.texts.downloader + TvSettings.downloaderCode
                        font.family: dialog.skin.monoFont
                        font.pixelSize: 16
                        color: dialog.skin.textPrimary
                    }
                }
            }
        }
    }
}
