import QtQuick
import App

// A yes/no question over a scrim: Cancel first and focused, left and right between the two,
// Back or Escape (through the back gate) and a click outside cancel.
Item {
    id: prompt
    property var skin: AppTheme.skin
    property string message: ""
    property string confirmLabel: ""
    property string cancelLabel: ""
    property Item cancelButton: null
    property Item confirmButton: null

    signal answered(bool confirmed)

    function focusCancel() { if (cancelButton) cancelButton.forceActiveFocus() }

    anchors.fill: parent
    Accessible.role: Accessible.Dialog
    Accessible.name: message

    Rectangle {  // scrim
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.6)
        MouseArea { anchors.fill: parent; onClicked: prompt.answered(false) }
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
            if (TvFocus.tryHandleBack()) prompt.answered(false)
            event.accepted = true
        }
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(560, parent.width - 48)
        height: content.height + 56
        color: prompt.skin.surface
        radius: Math.max(8, Math.min(16, prompt.skin.cardRadius))
        border.width: 1
        border.color: prompt.skin.divider
        MouseArea { anchors.fill: parent }  // clicks inside stay inside

        FocusScope {
            id: scope
            anchors.fill: parent
            focus: true
            Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, scope, null) }

            Column {
                id: content
                x: 28; y: 28
                width: parent.width - 56
                spacing: 24

                Row {
                    spacing: 14
                    width: parent.width
                    ZelvikTvMark { id: mark; skin: prompt.skin; size: 28; anchors.verticalCenter: parent.verticalCenter }
                    AppText {
                        width: parent.width - mark.width - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        text: prompt.message
                        wrapMode: Text.Wrap
                        font.family: prompt.skin.displayFont
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: prompt.skin.textPrimary
                    }
                }

                Row {
                    anchors.right: parent.right
                    spacing: 12
                    Repeater {
                        id: buttons
                        model: 2
                        onItemAdded: (index, item) => {
                            if (index === 0) prompt.cancelButton = item
                            else prompt.confirmButton = item
                        }
                        TvFocusable {
                            id: button
                            readonly property bool confirms: index === 1
                            skin: prompt.skin
                            width: Math.max(120, label.implicitWidth + 40)
                            height: 44
                            focusScale: 1.02
                            focusBorderWidth: 2
                            radius: Math.max(4, Math.min(12, prompt.skin.controlRadius))
                            action: () => prompt.answered(button.confirms)
                            Accessible.name: label.text
                            Rectangle {
                                anchors.fill: parent
                                radius: button.radius
                                color: button.confirms ? prompt.skin.accent : prompt.skin.background
                                border.width: button.confirms ? 0 : 1
                                border.color: prompt.skin.divider
                                AppText {
                                    id: label
                                    anchors.centerIn: parent
                                    text: button.confirms ? prompt.confirmLabel : prompt.cancelLabel
                                    font.family: prompt.skin.bodyFont
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: button.confirms ? prompt.skin.onAccent : prompt.skin.textPrimary
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
