import QtQuick
import QtQuick.Controls
import App

// The AniList entry of one anime: status chips, episodes watched and the score out of 10.
// Save and Remove write through the app's AniList list and close once it has answered; every
// control rests while they run. Opened through the navigator's showDialog, which awaits it.
Popup {
    id: dialog
    objectName: "anilist_entry_dialog"

    required property var item
    property int totalEpisodes: 0
    property bool withExisting: false
    property var result: null
    readonly property var skin: AppTheme.skin
    readonly property var texts: editor.texts
    readonly property color errorColor: AppTheme.data && AppTheme.data.colorScheme
                                        ? AppTheme.data.colorScheme.error : "#e5484d"

    anchors.centerIn: parent
    width: Math.min(520, parent ? parent.width - 48 : 520)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    // The content keeps `room` inside the scroller's clip for a focused control's growth and
    // ring (Save at the right edge, the first chip at the left): 28 from the frame in all.
    readonly property real room: 10
    padding: 28 - room
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    background: Rectangle {
        radius: Math.max(10, Math.min(18, dialog.skin.cardRadius))
        color: dialog.skin.surface
        border.width: 1
        border.color: dialog.skin.divider
    }

    TvAnilistEntryEditor {
        id: editor
        locale: AppTheme.locale
        onFinished: dialog.close()
    }
    Component.onCompleted: editor.open(scroller, dialog.item, dialog.totalEpisodes, dialog.withExisting)
    onOpened: saveButton.forceActiveFocus()

    contentItem: Flickable {
        id: scroller
        implicitHeight: column.implicitHeight + 2 * dialog.room
        contentHeight: column.implicitHeight + 2 * dialog.room
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        FocusScope {
            id: scope
            x: dialog.room
            y: dialog.room
            width: scroller.width - 2 * dialog.room
            height: column.implicitHeight
            focus: true
            property bool tvTraversalScope: true
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                    event.accepted = true
                    if (!editor.saving && TvFocus.tryHandleBack()) dialog.close()
                    return
                }
                event.accepted = TvFocus.handleDpadArrow(event, scope, null)
            }

            Column {
                id: column
                width: parent.width
                spacing: 20

                Row {
                    spacing: 10
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "playlist_add_check"
                        font.family: "Material Icons"
                        font.pixelSize: 26
                        color: dialog.skin.accent
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: dialog.texts.title
                        font.family: dialog.skin.displayFont
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        color: dialog.skin.textPrimary
                    }
                }

                Flow {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: editor.statuses
                        DialogButton {
                            required property var modelData
                            required property int index
                            objectName: "anilist_status_" + index
                            label: modelData.label
                            selected: modelData.selected
                            action: () => editor.selectStatus(index)
                        }
                    }
                }

                StepRow {
                    label: dialog.texts.progress
                    value: editor.progressText
                    valueName: "anilist_progress_value"
                    minusName: "anilist_progress_decrement"
                    plusName: "anilist_progress_increment"
                    minusEnabled: editor.canDecreaseProgress
                    plusEnabled: editor.canIncreaseProgress
                    onMinus: editor.adjustProgress(-1)
                    onPlus: editor.adjustProgress(1)
                }
                StepRow {
                    label: dialog.texts.score
                    value: editor.scoreText
                    valueName: "anilist_score_value"
                    minusName: "anilist_score_decrement"
                    plusName: "anilist_score_increment"
                    minusEnabled: editor.canDecreaseScore
                    plusEnabled: editor.canIncreaseScore
                    onMinus: editor.adjustScore(-0.5)
                    onPlus: editor.adjustScore(0.5)
                }

                Row {
                    anchors.right: parent.right
                    spacing: 12
                    DialogButton {
                        objectName: "anilist_remove"
                        visible: editor.hasExisting
                        label: dialog.texts.remove
                        textColor: dialog.errorColor
                        focusColor: dialog.errorColor
                        action: () => editor.remove()
                    }
                    DialogButton {
                        objectName: "anilist_cancel"
                        label: dialog.texts.cancel
                        action: () => { if (!editor.saving) dialog.close() }
                    }
                    DialogButton {
                        id: saveButton
                        objectName: "anilist_save"
                        label: dialog.texts.save
                        selected: true
                        action: () => editor.save()
                    }
                }
            }
        }
    }

    component DialogButton: TvFocusable {
        id: button
        property string label: ""
        property bool selected: false
        property var textColor: undefined
        readonly property bool active: !editor.saving
        width: buttonText.implicitWidth + 32
        height: 40
        radius: Math.max(4, AppTheme.skin.controlRadius)
        Accessible.name: label
        opacity: active ? 1 : 0.55
        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: button.selected ? AppTheme.skin.accent : AppTheme.skin.surfaceRaised
        }
        AppText {
            id: buttonText
            anchors.centerIn: parent
            text: button.label
            font.family: AppTheme.skin.bodyFont
            font.pixelSize: 15
            font.weight: button.selected ? Font.Bold : Font.Medium
            color: button.textColor !== undefined ? button.textColor
                                                  : button.selected ? AppTheme.skin.onAccent : AppTheme.skin.textPrimary
        }
    }

    // A label, a minus button, the value and a plus button.
    component StepRow: Row {
        id: stepRow
        property string label: ""
        property string value: ""
        property string valueName: ""
        property string minusName: ""
        property string plusName: ""
        property bool minusEnabled: true
        property bool plusEnabled: true
        signal minus()
        signal plus()
        spacing: 14
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            width: 110
            text: stepRow.label
            font.family: AppTheme.skin.bodyFont
            font.pixelSize: 16
            color: AppTheme.skin.textSecondary
        }
        StepButton {
            objectName: stepRow.minusName
            icon: "remove"
            enabledStep: stepRow.minusEnabled
            Accessible.name: stepRow.label + " -"
            action: () => { if (stepRow.minusEnabled) stepRow.minus() }
        }
        AppText {
            objectName: stepRow.valueName
            anchors.verticalCenter: parent.verticalCenter
            width: 110
            horizontalAlignment: Text.AlignHCenter
            text: stepRow.value
            font.family: AppTheme.skin.monoFont
            font.pixelSize: 20
            color: AppTheme.skin.textPrimary
        }
        StepButton {
            objectName: stepRow.plusName
            icon: "add"
            enabledStep: stepRow.plusEnabled
            Accessible.name: stepRow.label + " +"
            action: () => { if (stepRow.plusEnabled) stepRow.plus() }
        }
    }

    component StepButton: TvFocusable {
        id: step
        property string icon: ""
        property bool enabledStep: true
        width: 40
        height: 36
        radius: 6
        Accessible.role: Accessible.Button
        Rectangle { anchors.fill: parent; radius: 6; color: AppTheme.skin.surfaceRaised }
        AppText {
            anchors.centerIn: parent
            text: step.icon
            font.family: "Material Icons"
            font.pixelSize: 20
            color: step.enabledStep ? AppTheme.skin.textPrimary : AppTheme.skin.textMuted
        }
    }
}
