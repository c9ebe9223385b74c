import QtQuick
import QtQuick.Controls
import App

// The year picker of a decade chip: the decade's years, latest first, and Cancel. Choosing a
// year reports it through `picked` and closes; Cancel and Back close without a change.
Popup {
    id: picker

    property var skin: AppTheme.skin
    property var decade: ({ label: "", first: 0, last: -1 })  // { label, first, last }
    property var chosenYear: null
    property string titlePrefix: "Select Year"
    property string cancelLabel: "Cancel"
    property var result: null
    readonly property var years: {
        const out = []
        for (let y = decade.last; y >= decade.first; --y) out.push(y)
        return out
    }
    // The chip that takes focus: the chosen year's; the latest year's when none is chosen; none
    // when the chosen year lies in another decade.
    readonly property int initialIndex: chosenYear === null || chosenYear === undefined ? 0
                                        : years.indexOf(chosenYear)

    signal picked(int year)

    function yearChip(index) { return yearRepeater.itemAt(index) }
    readonly property Item cancelButton: cancel

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    padding: 28
    background: Rectangle {
        color: picker.skin.surface
        radius: Math.max(8, Math.min(16, picker.skin.cardRadius))
        border.width: 1
        border.color: picker.skin.divider
    }

    onOpened: {
        const chip = yearChip(initialIndex)
        if (chip) chip.forceActiveFocus()
        else scope.forceActiveFocus()
    }

    contentItem: FocusScope {
        id: scope
        implicitWidth: 520
        implicitHeight: layout.implicitHeight
        focus: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back) {
                event.accepted = true
                if (TvFocus.tryHandleBack()) picker.close()
                return
            }
            event.accepted = TvFocus.handleDpadArrow(event, scope, null)
        }

        Column {
            id: layout
            width: 520
            spacing: 20

            AppText {
                text: picker.titlePrefix + " (" + picker.decade.label + ")"
                font.family: picker.skin.displayFont
                font.pixelSize: 22
                font.weight: Font.Bold
                color: picker.skin.textPrimary
            }
            Flickable {
                id: yearScroller
                width: parent.width
                height: Math.min(360, yearFlow.implicitHeight + 16)
                contentWidth: width
                contentHeight: yearFlow.implicitHeight + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Flow {
                    id: yearFlow
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 12
                    Repeater {
                        id: yearRepeater
                        model: picker.years
                        TvFocusable {
                            id: yearChip
                            required property int modelData
                            readonly property bool chosen: modelData === picker.chosenYear
                            objectName: "year_" + modelData
                            width: 88
                            height: 44
                            radius: Math.max(2, Math.min(20, picker.skin.controlRadius))
                            focusScale: 1.08
                            action: () => {
                                picker.result = modelData
                                picker.picked(modelData)
                                picker.close()
                            }
                            Accessible.name: String(modelData)
                            Rectangle {
                                anchors.fill: parent
                                radius: yearChip.radius
                                color: yearChip.chosen ? picker.skin.accent : picker.skin.surfaceRaised
                                border.width: yearChip.chosen ? 2 : 1
                                border.color: yearChip.chosen ? picker.skin.focusColor : picker.skin.divider
                            }
                            AppText {
                                anchors.centerIn: parent
                                text: String(yearChip.modelData)
                                font.family: picker.skin.bodyFont
                                font.pixelSize: 15
                                font.weight: yearChip.chosen ? Font.Bold : Font.Medium
                                color: yearChip.chosen ? picker.skin.onAccent : picker.skin.textPrimary
                            }
                        }
                    }
                }
            }
            TvFocusable {
                id: cancel
                objectName: "year_cancel"
                anchors.right: parent.right
                width: cancelText.implicitWidth + 40
                height: 44
                radius: Math.max(2, Math.min(20, picker.skin.controlRadius))
                focusScale: 1.05
                action: () => picker.close()
                Accessible.name: picker.cancelLabel
                Rectangle {
                    anchors.fill: parent
                    radius: cancel.radius
                    color: picker.skin.background
                    border.width: 1
                    border.color: picker.skin.divider
                }
                AppText {
                    id: cancelText
                    anchors.centerIn: parent
                    text: picker.cancelLabel
                    font.family: picker.skin.bodyFont
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: picker.skin.textPrimary
                }
            }
        }
    }
}
