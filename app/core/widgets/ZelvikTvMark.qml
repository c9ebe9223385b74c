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

    // Soft accent glow: the circle's shadow (blur 0.65 x size, spread 0.04 x size) drawn as a
    // radial fall-off, since Qt Quick 6.4 has no blur of its own.
    Canvas {
        id: halo
        readonly property real blur: 0.65 * root.size
        readonly property real edge: root.size / 2 + 0.04 * root.size
        readonly property real alpha: Math.max(0, Math.min(1, root.glowOpacity))
        readonly property color tint: root.skin.accent
        visible: root.glow && alpha > 0
        anchors.centerIn: parent
        width: 2 * (edge + blur)
        height: width
        onAlphaChanged: requestPaint()
        onTintChanged: requestPaint()
        onWidthChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const c = width / 2
            const g = ctx.createRadialGradient(c, c, Math.max(0, edge - blur / 2), c, c, c)
            // A Gaussian-like fall-off from the blurred edge outwards.
            const stops = [[0, 1], [0.25, 0.82], [0.45, 0.5], [0.65, 0.22], [0.82, 0.07], [1, 0]]
            for (const [at, a] of stops)
                g.addColorStop(at, Qt.rgba(tint.r, tint.g, tint.b, alpha * a))
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }
    ZelvikVectorMark {
        anchors.fill: parent
        gradientStart: root.skin.accent
        gradientEnd: root.skin.accentDeep
        ink: root.skin.onAccent
    }
}
