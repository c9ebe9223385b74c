import QtQuick
import App

// The theme gallery: the card itself takes no focus; its five previews do, in preset order.
// Left on the first preview hands focus back to the navigation, left and right move along the
// row otherwise; select chooses the preset.
Item {
    id: card

    property var skin: AppTheme.skin
    property string title: ""
    property string description: ""
    property var returnToSidebar: null
    readonly property int count: previews.count

    function preview(index) { return previews.itemAt(index) }
    // The preview holding focus, or -1.
    function focusedIndex() {
        for (let i = 0; i < previews.count; ++i)
            if (previews.itemAt(i).activeFocus) return i
        return -1
    }

    width: parent ? parent.width : 900
    height: column.implicitHeight + 36

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: card.skin.surface
        border.width: 1
        border.color: card.skin.divider
    }
    Column {
        id: column
        x: 18; y: 18
        width: parent.width - 36
        spacing: 16
        Row {
            spacing: 16
            width: parent.width
            Rectangle {
                id: tile
                width: 44; height: 44
                radius: 10
                color: card.skin.surfaceRaised
                AppText {
                    anchors.centerIn: parent
                    text: "palette"
                    font.family: "Material Icons"
                    font.pixelSize: 24
                    color: card.skin.textSecondary
                }
            }
            Column {
                width: parent.width - tile.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                AppText {
                    width: parent.width
                    text: card.title
                    font.family: card.skin.displayFont
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: card.skin.textPrimary
                    elide: Text.ElideRight
                }
                AppText {
                    width: parent.width
                    text: card.description
                    font.family: card.skin.bodyFont
                    font.pixelSize: 14
                    color: card.skin.textSecondary
                    elide: Text.ElideRight
                }
            }
        }
        Row {
            id: row
            width: parent.width
            spacing: 12
            Repeater {
                id: previews
                model: 5  // classic, cinemaProgram, broadcastDeck, ambientStage, kineticHub
                ThemePreviewCard {
                    required property int index
                    preset: index
                    dark: card.skin.dark
                    selected: SettingsProvider.uiTheme === index
                    width: (row.width - 4 * row.spacing) / 5
                    action: () => SettingsProvider.setUiTheme(index)
                    arrowLeft: () => {
                        if (index === 0) { if (card.returnToSidebar) card.returnToSidebar() }
                        else previews.itemAt(index - 1).forceActiveFocus()
                    }
                    arrowRight: () => { if (index < 4) previews.itemAt(index + 1).forceActiveFocus() }
                }
            }
        }
    }
}
