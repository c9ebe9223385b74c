import QtQuick
import App

// The brand mark; the vector form whatever the preset until the raster artwork exists.
Item {
    id: root
    property var skin: Themes.skin(0, true)
    property real size: 48
    property bool glow: false
    property real glowOpacity: 0.35
    width: size
    height: size

    Rectangle {  // soft accent glow behind the mark
        visible: root.glow && root.glowOpacity > 0
        anchors.centerIn: parent
        width: root.size * 1.08 + root.size * 0.65
        height: width
        radius: width / 2
        gradient: null
        color: "transparent"
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            opacity: Math.max(0, Math.min(1, root.glowOpacity))
            color: root.skin.accent
            layer.enabled: true
            layer.smooth: true
            scale: 0.8
        }
    }
    ZelvikVectorMark {
        anchors.fill: parent
        gradientStart: root.skin.accent
        gradientEnd: root.skin.accentDeep
        ink: root.skin.onAccent
    }
}
