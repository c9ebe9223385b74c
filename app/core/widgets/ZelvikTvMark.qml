import QtQuick
import App

// The brand mark; the vector form whatever the preset until the raster artwork exists.
Item {
    id: root
    property var skin: AppTheme.skin
    property real size: 48
    property bool glow: false
    property real glowOpacity: 0.35
    width: size
    height: size

    // Soft accent glow: stacked translucent discs fading outwards stand in for a blurred
    // shadow (Qt 6.4 has no blur in Qt Quick itself).
    Repeater {
        model: root.glow ? 8 : 0
        Rectangle {
            readonly property real spread: root.size * (0.95 + 0.09 * index)
            anchors.centerIn: parent
            width: spread; height: spread; radius: spread / 2
            color: root.skin.accent
            opacity: Math.max(0, Math.min(1, root.glowOpacity)) / 4
        }
    }
    ZelvikVectorMark {
        anchors.fill: parent
        gradientStart: root.skin.accent
        gradientEnd: root.skin.accentDeep
        ink: root.skin.onAccent
    }
}
