import QtQuick
import App

// The wordmark: "Zelvik" then "TV" in the accent, one line, cut with an ellipsis.
Text {
    id: root
    property var skin: AppTheme.skin
    property real size: 28
    property color color: skin.textPrimary
    property color accentColor: skin.accent
    property real letterSpacing: -0.4

    textFormat: Text.StyledText
    text: "<font color=\"" + color + "\">Zelvik</font><font color=\"" + accentColor + "\">TV</font>"
    font.family: skin.displayFont
    font.pixelSize: size
    font.weight: Font.Black
    font.letterSpacing: letterSpacing
    lineHeight: 1.05
    maximumLineCount: 1
    elide: Text.ElideRight
    Accessible.name: "ZelvikTV"
}
