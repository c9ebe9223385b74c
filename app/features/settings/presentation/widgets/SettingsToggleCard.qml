import QtQuick
import App

// A toggle card: a switch pill (accent when on, neutral when off, moving over 200 ms) and the
// status label; the icon tile takes the accent while on.
SettingsCard {
    id: card

    property bool checked: false
    property string statusText: ""
    property var activate: null

    iconAccent: checked
    focusBorderWidth: 2
    focusColor: skin.focusColor
    action: () => { if (card.activate) card.activate() }

    Rectangle {
        id: track
        anchors.verticalCenter: parent.verticalCenter
        width: 52; height: 30
        radius: height / 2
        color: card.checked ? card.skin.accent : card.skin.surfaceRaised
        border.width: card.checked ? 0 : 1
        border.color: card.skin.divider
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Rectangle {
            width: 24; height: 24
            radius: 12
            y: 3
            x: card.checked ? track.width - width - 3 : 3
            color: card.checked ? card.skin.onAccent : card.skin.textMuted
            Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }
    }
    AppText {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(implicitWidth, 44)
        text: card.statusText
        font.family: card.skin.bodyFont
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: card.checked ? card.skin.accent : card.skin.textSecondary
    }
}
