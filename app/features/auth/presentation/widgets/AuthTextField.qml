import QtQuick
import App

// A one-line text field for the remote: activation puts the cursor in it; Enter and Back hand
// the focus back to the field, and an up or down arrow leaves it for the control that way.
// Enter submits nothing.
TvFocusable {
    id: field
    property string label: ""
    property bool secret: false
    property alias text: input.text
    property alias input: input
    property int inputHints: Qt.ImhNone

    height: 52
    radius: Math.max(2, Math.min(12, skin.controlRadius))
    focusScale: 1.02
    action: () => input.forceActiveFocus()
    Accessible.role: Accessible.EditableText
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: field.radius
        color: field.skin.background
        border.width: input.activeFocus || field.focused ? 1.5 : 1
        border.color: input.activeFocus || field.focused ? field.skin.accent : field.skin.divider
    }
    TextInput {
        id: input
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        activeFocusOnTab: false
        echoMode: field.secret ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: field.inputHints | Qt.ImhNoPredictiveText
        font.family: field.skin.bodyFont
        font.pixelSize: 16
        color: field.skin.textPrimary
        selectionColor: field.skin.accent
        selectedTextColor: field.skin.onAccent
        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Return: case Qt.Key_Enter: case Qt.Key_Escape: case Qt.Key_Back:
                event.accepted = true
                Qt.inputMethod.hide()
                field.forceActiveFocus()
                return
            case Qt.Key_Up: case Qt.Key_Down:
                // Leaves the field and moves on in one press.
                event.accepted = true
                Qt.inputMethod.hide()
                field.forceActiveFocus()
                TvFocus.handleDpadArrow(event, TvFocus.traversalScopeOf(field), null)
                return
            }
        }
        AppText {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.text.length === 0
            text: field.label
            elide: Text.ElideRight
            font: input.font
            color: field.skin.textMuted
        }
    }
}
