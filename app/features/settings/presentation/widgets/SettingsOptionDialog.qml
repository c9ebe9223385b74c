import QtQuick
import App

// A choice among a few values: one row per option showing its label, the current one marked
// (accent border and tint, a check mark) and focused when the dialog opens. Select closes the
// dialog with the option's value as its result.
SettingsDialog {
    id: dialog

    // [{ value, label }]
    property var options: []
    property var current: null
    readonly property Item currentRow: optionRows.count > 0 ? optionRows.itemAt(indexOfCurrent()) : null

    function indexOfCurrent() {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === current) return i
        return 0
    }
    function optionRow(index) { return optionRows.itemAt(index) }

    onOpened: {
        const row = currentRow
        if (row) row.forceActiveFocus()
        else cancelButton.forceActiveFocus()
    }

    Column {
        width: parent.width
        spacing: 10
        Repeater {
            id: optionRows
            model: dialog.options
            TvFocusable {
                id: row
                required property var modelData
                required property int index
                readonly property bool marked: modelData.value === dialog.current
                width: parent.width
                height: 56
                radius: 10
                focusScale: 1.0
                focusBorderWidth: 2
                focusColor: dialog.skin.accent
                action: () => dialog.finish(row.modelData.value)
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: marked
                Rectangle {
                    anchors.fill: parent
                    radius: row.radius
                    color: row.marked ? Qt.rgba(dialog.skin.accent.r, dialog.skin.accent.g, dialog.skin.accent.b, 0.14)
                                      : dialog.skin.surfaceRaised
                    border.width: row.marked ? 1.5 : 1
                    border.color: row.marked ? dialog.skin.accent : dialog.skin.divider
                }
                AppText {
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.label
                    font.family: dialog.skin.bodyFont
                    font.pixelSize: 17
                    font.weight: row.marked ? Font.Bold : Font.Normal
                    color: row.marked ? dialog.skin.accent : dialog.skin.textPrimary
                }
                AppText {
                    visible: row.marked
                    anchors.right: parent.right
                    anchors.rightMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: "check"
                    font.family: "Material Icons"
                    font.pixelSize: 22
                    color: dialog.skin.accent
                }
            }
        }
    }
}
