import QtQuick
import QtQuick.Controls
import App

// Jump to Episode: a target moved by steps of 10 and 50. Go closes with the target as the
// dialog's result (the section then shows its chunk); Cancel and Back close with none.
// Opened through the navigator's showDialog, which awaits it.
Popup {
    id: dialog
    objectName: "seasons_jump_dialog"

    required property QtObject seasons
    property int target: 1
    property var result: null
    readonly property var skin: AppTheme.skin
    readonly property var texts: seasons ? seasons.texts : ({})

    anchors.centerIn: parent
    padding: 28
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    background: Rectangle { radius: 12; color: dialog.skin.surface; border.color: dialog.skin.divider }
    onOpened: goButton.forceActiveFocus()

    contentItem: FocusScope {
        id: scope
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        focus: true
        property bool tvTraversalScope: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                if (TvFocus.tryHandleBack()) dialog.close()
                return
            }
            event.accepted = TvFocus.handleDpadArrow(event, scope, null)
        }
        Column {
            id: column
            spacing: 18
            Row {
                spacing: 8
                AppText { text: "skip_next"; font.family: "Material Icons"; font.pixelSize: 24; color: dialog.skin.accent }
                AppText {
                    text: dialog.texts.jumpToEpisode || ""
                    font.family: dialog.skin.displayFont
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: dialog.skin.textPrimary
                }
            }
            AppText {
                objectName: "seasons_jump_target"
                text: dialog.seasons ? dialog.seasons.jumpLabel(dialog.target) : ""
                font.family: dialog.skin.monoFont
                font.pixelSize: 26
                color: dialog.skin.textPrimary
            }
            Row {
                spacing: 10
                Repeater {
                    model: [-50, -10, 10, 50]
                    DialogButton {
                        required property int modelData
                        objectName: "jump_step_" + modelData
                        focusScale: 1.1
                        label: (modelData > 0 ? "+" : "") + modelData
                        action: () => { dialog.target = dialog.seasons.jumpAdjustTarget(dialog.target, modelData) }
                    }
                }
            }
            Row {
                spacing: 12
                DialogButton {
                    objectName: "seasons_jump_cancel"
                    label: dialog.texts.cancel || ""
                    action: () => dialog.close()
                }
                DialogButton {
                    id: goButton
                    objectName: "seasons_jump_go"
                    label: dialog.texts.go || ""
                    selected: true
                    action: () => {
                        dialog.result = dialog.target
                        dialog.close()
                    }
                }
            }
        }
    }

    component DialogButton: TvFocusable {
        id: button
        property string label: ""
        property bool selected: false
        width: buttonText.implicitWidth + 28
        height: 40
        radius: Math.max(4, dialog.skin.controlRadius)
        Accessible.name: label
        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: button.selected ? dialog.skin.accent : dialog.skin.surfaceRaised
        }
        AppText {
            id: buttonText
            anchors.centerIn: parent
            text: button.label
            font.family: dialog.skin.bodyFont
            font.pixelSize: 14
            font.weight: button.selected ? Font.Bold : Font.Normal
            color: button.selected ? dialog.skin.onAccent : dialog.skin.textPrimary
        }
    }
}
