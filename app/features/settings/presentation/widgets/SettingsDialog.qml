import QtQuick
import QtQuick.Controls
import App

// The frame of the settings dialogs: an icon tile with the title, a description, the dialog's
// own content and a "Cancel" button at the right. Back, Escape, Cancel and a tap outside close
// it without a result; arrows move focus inside it.
Popup {
    id: dialog

    property var skin: AppTheme.skin
    property var texts: TvSettings.texts(AppTheme.locale)
    property string icon: ""
    property string title: ""
    property string description: ""
    property real maxWidth: 520
    property var result: null
    readonly property Item cancelButton: cancel
    default property alias body: bodySlot.data

    function finish(value) {
        result = value === undefined ? null : value
        close()
    }

    anchors.centerIn: parent
    width: Math.min(maxWidth, parent ? parent.width - 48 : maxWidth)
    padding: 28
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    background: Rectangle {
        radius: Math.max(10, Math.min(18, dialog.skin.cardRadius))
        color: dialog.skin.surface
        border.width: 1
        border.color: dialog.skin.divider
    }

    contentItem: FocusScope {
        id: scope
        implicitHeight: column.implicitHeight
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                if (TvFocus.tryHandleBack()) dialog.finish(null)
                return
            }
            event.accepted = TvFocus.handleDpadArrow(event, scope, null)
        }
        Column {
            id: column
            width: parent.width
            spacing: 18
            Row {
                spacing: 14
                width: parent.width
                Rectangle {
                    id: tile
                    width: 44; height: 44
                    radius: 10
                    color: Qt.rgba(dialog.skin.accent.r, dialog.skin.accent.g, dialog.skin.accent.b, 0.16)
                    AppText {
                        anchors.centerIn: parent
                        text: dialog.icon
                        font.family: "Material Icons"
                        font.pixelSize: 24
                        color: dialog.skin.accent
                    }
                }
                AppText {
                    width: parent.width - tile.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.title
                    wrapMode: Text.Wrap
                    font.family: dialog.skin.displayFont
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: dialog.skin.textPrimary
                }
            }
            AppText {
                width: parent.width
                visible: text.length > 0
                text: dialog.description
                wrapMode: Text.Wrap
                font.family: dialog.skin.bodyFont
                font.pixelSize: 15
                color: dialog.skin.textSecondary
            }
            Item {
                id: bodySlot
                width: parent.width
                height: childrenRect.height
            }
            TvFocusable {
                id: cancel
                anchors.right: parent.right
                width: Math.max(120, cancelLabel.implicitWidth + 40)
                height: 44
                radius: Math.max(4, Math.min(12, dialog.skin.controlRadius))
                focusScale: 1.02
                action: () => dialog.finish(null)
                Accessible.name: cancelLabel.text
                Rectangle {
                    anchors.fill: parent
                    radius: cancel.radius
                    color: dialog.skin.background
                    border.width: 1
                    border.color: dialog.skin.divider
                }
                AppText {
                    id: cancelLabel
                    anchors.centerIn: parent
                    text: dialog.texts.cancel
                    font.family: dialog.skin.bodyFont
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: dialog.skin.textPrimary
                }
            }
        }
    }
}
