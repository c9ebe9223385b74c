import QtQuick
import App

// A section's name in upper case above its cards.
AppText {
    property var skin: AppTheme.skin
    width: parent ? parent.width : 600
    topPadding: 18
    bottomPadding: 2
    font.family: skin.bodyFont
    font.pixelSize: 13
    font.weight: Font.Bold
    font.letterSpacing: 1.4
    font.capitalization: Font.AllUppercase
    color: skin.textMuted
    Accessible.role: Accessible.Heading
}
