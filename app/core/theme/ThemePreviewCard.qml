import QtQuick
import App

// One theme preset in miniature: its schematic picture, name and tagline.
TvFocusable {
    id: card
    property int preset: 0
    property bool dark: true
    property bool selected: false
    property string locale: AppTheme.locale
    readonly property var preview: Themes.skin(preset, dark)

    width: 162
    height: frame.height
    radius: Math.max(6, Math.min(16, preview.cardRadius))
    focusScale: 1.03
    focusColor: selected ? preview.accent : skin.focusColor
    focusBorderWidth: 2.0

    Accessible.role: Accessible.Button
    Accessible.name: Themes.presetName(preset, locale) + ". " + Themes.presetTagline(preset, locale)
    Accessible.selectable: true
    Accessible.selected: selected

    Rectangle {
        id: frame
        width: card.width
        height: column.height + 20
        radius: card.radius
        color: card.skin.surface
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? card.preview.accent : card.skin.divider

        Column {
            id: column
            x: 10; y: 10
            width: parent.width - 20
            Item {
                width: parent.width
                height: 92
                clip: true
                ThemeSchematicThumbnail {
                    anchors.fill: parent
                    preset: card.preset
                    dark: card.dark
                }
                Rectangle {  // check badge
                    visible: card.selected
                    anchors { top: parent.top; right: parent.right; margins: 5 }
                    width: 22; height: 22; radius: 11
                    color: card.preview.accent
                    border.width: 1.5
                    border.color: card.preview.onAccent
                    AppText {
                        anchors.centerIn: parent
                        text: "\u2713"
                        color: card.preview.onAccent
                        font.pixelSize: 14
                        font.bold: true
                    }
                }
            }
            Item { width: 1; height: 10 }
            AppText {
                width: parent.width
                text: Themes.presetName(card.preset, card.locale)
                font.family: card.skin.displayFont
                font.pixelSize: 16
                font.weight: Font.Bold
                color: card.skin.textPrimary
                lineHeight: 1.2
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item { width: 1; height: 2 }
            AppText {
                width: parent.width
                text: Themes.presetTagline(card.preset, card.locale)
                font.family: card.skin.bodyFont
                font.pixelSize: 15
                color: card.skin.textSecondary
                lineHeight: 1.2
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
