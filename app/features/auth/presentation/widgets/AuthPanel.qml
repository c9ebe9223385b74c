import QtQuick
import App

// A surface panel of the sign-in pages, bordered like the skin's cards.
Rectangle {
    property var skin: AppTheme.skin
    color: skin.surface
    radius: skin.cardRadius
    border.width: Math.max(1, skin.cardBorderWidth)
    border.color: skin.divider
}
