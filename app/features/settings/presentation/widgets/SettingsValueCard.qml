import QtQuick
import App

// A value card: the value in an accent pill, then a chevron. Disabled, it is drawn at 45 %
// opacity and select does nothing, but it still takes focus.
SettingsCard {
    id: card

    property string value: ""
    property bool isEnabled: true
    property var activate: null

    focusBorderWidth: 2
    focusColor: skin.focusColor
    opacity: isEnabled ? 1 : 0.45
    action: () => { if (card.isEnabled && card.activate) card.activate() }
    Accessible.description: value

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: valueText.implicitWidth + 28
        height: 34
        radius: height / 2
        color: card.alpha(card.skin.accent, 0.16)
        border.width: 1
        border.color: card.alpha(card.skin.accent, 0.5)
        AppText {
            id: valueText
            anchors.centerIn: parent
            text: card.value
            font.family: card.skin.bodyFont
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: card.skin.accent
        }
    }
    AppText {
        anchors.verticalCenter: parent.verticalCenter
        text: "chevron_right"
        font.family: "Material Icons"
        font.pixelSize: 26
        color: card.skin.textMuted
    }
}
