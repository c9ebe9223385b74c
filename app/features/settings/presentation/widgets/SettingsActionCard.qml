import QtQuick
import App

// An action card: with a status text, a pill (filled with the accent and a soft glow, or for
// a destructive card outlined with muted text); without one, a chevron. While loading the icon
// tile spins and select does nothing.
SettingsCard {
    id: card

    property string statusText: ""
    property bool destructive: false
    property bool isLoading: false
    property var activate: null

    loading: isLoading
    iconMuted: destructive
    focusBorderWidth: 1
    focusColor: alpha(skin.focusColor, 0.45)
    action: () => { if (!card.isLoading && card.activate) card.activate() }

    Item {
        visible: card.statusText.length > 0
        width: pill.width; height: pill.height
        Rectangle {  // glow
            visible: !card.destructive
            anchors.centerIn: pill
            width: pill.width + 10; height: pill.height + 10
            radius: height / 2
            color: card.alpha(card.skin.accent, 0.22)
        }
        Rectangle {
            id: pill
            width: label.implicitWidth + 32
            height: 36
            radius: height / 2
            color: card.destructive ? card.skin.background : card.skin.accent
            border.width: card.destructive ? 1 : 0
            border.color: card.skin.divider
            AppText {
                id: label
                anchors.centerIn: parent
                text: card.statusText
                font.family: card.skin.bodyFont
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: card.destructive ? card.skin.textMuted : card.skin.onAccent
            }
        }
    }
    AppText {
        visible: card.statusText.length === 0
        text: "chevron_right"
        font.family: "Material Icons"
        font.pixelSize: 26
        color: card.skin.textMuted
    }
}
