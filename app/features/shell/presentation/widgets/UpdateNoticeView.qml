import QtQuick
import QtQuick.Controls
import App

// The stand-in update notice: title, version, changes, and "Later", which closes it.
Popup {
    id: notice

    property var manifest: ({})
    property var result: null
    readonly property var skin: AppTheme.skin
    readonly property var texts: TvShell.updateTexts(AppTheme.locale)
    readonly property Item laterButton: later

    anchors.centerIn: parent
    width: Math.min(520, parent ? parent.width - 96 : 520)
    padding: 28
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    background: Rectangle {
        radius: notice.skin.cardRadius
        color: notice.skin.surface
        border.width: 1
        border.color: notice.skin.divider
    }

    contentItem: FocusScope {
        implicitHeight: column.implicitHeight
        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Back && event.key !== Qt.Key_Escape) return
            event.accepted = true
            if (TvFocus.tryHandleBack()) notice.close()
        }
        Column {
            id: column
            width: parent.width
            spacing: 14
            Text {
                width: parent.width
                text: notice.texts.title
                font.family: notice.skin.displayFont
                font.pixelSize: 24
                font.weight: Font.Bold
                color: notice.skin.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: notice.texts.version.replace("{version}", notice.manifest.version || "")
                textFormat: Text.PlainText
                font.family: notice.skin.bodyFont
                font.pixelSize: 15
                color: notice.skin.accent
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: notice.manifest.changelog || ""
                textFormat: Text.PlainText
                font.family: notice.skin.bodyFont
                font.pixelSize: 14
                color: notice.skin.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 12
                elide: Text.ElideRight
            }
            TvFocusable {
                id: later
                anchors.right: parent.right
                width: laterText.implicitWidth + 40
                height: 44
                radius: notice.skin.controlRadius
                autofocus: true
                action: () => notice.close()
                Accessible.name: notice.texts.later
                Rectangle {
                    anchors.fill: parent
                    radius: Math.min(notice.skin.controlRadius, height / 2)
                    color: notice.skin.surfaceRaised
                    border.width: 1
                    border.color: notice.skin.divider
                }
                Text {
                    id: laterText
                    anchors.centerIn: parent
                    text: notice.texts.later
                    font.family: notice.skin.bodyFont
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: notice.skin.textPrimary
                }
            }
        }
    }
}
