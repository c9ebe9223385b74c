import QtQuick
import Qt5Compat.GraphicalEffects
import App

// The brand mark swinging in: tilted in perspective, it fades in, pops to full size past flat
// and back, its glow rises, and a sheen sweeps across its own pixels.
Item {
    id: mark
    property real progress: 0
    property real markSize: 102
    property var skin: AppTheme.skin
    readonly property real t: progress

    readonly property real pop: SplashMotion.interval("easeOutBack", t, 0.22, 0.44)
    readonly property real tilt: Math.max(-0.25, Math.min(1, 1 - pop))
    readonly property real sheen: SplashMotion.interval("easeInOutCubic", t, 0.38, 0.62)

    width: markSize
    height: markSize
    opacity: Math.max(0, Math.min(1, SplashMotion.interval("easeOut", t, 0.20, 0.32)))

    // About the centre: perspective (0.0018 on z), rotation about x by 0.3 tilt and about y by
    // -0.36 tilt (y first), and the pop's scale innermost.
    function _transform() {
        const c = markSize / 2
        const ax = 0.3 * tilt, ay = -0.36 * tilt
        const s = 0.72 + 0.28 * pop
        const toOrigin = Qt.matrix4x4(1, 0, 0, -c, 0, 1, 0, -c, 0, 0, 1, 0, 0, 0, 0, 1)
        const back = Qt.matrix4x4(1, 0, 0, c, 0, 1, 0, c, 0, 0, 1, 0, 0, 0, 0, 1)
        const perspective = Qt.matrix4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.0018, 1)
        const rx = Qt.matrix4x4(1, 0, 0, 0, 0, Math.cos(ax), -Math.sin(ax), 0,
                                0, Math.sin(ax), Math.cos(ax), 0, 0, 0, 0, 1)
        const ry = Qt.matrix4x4(Math.cos(ay), 0, Math.sin(ay), 0, 0, 1, 0, 0,
                                -Math.sin(ay), 0, Math.cos(ay), 0, 0, 0, 0, 1)
        const scale = Qt.matrix4x4(s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
        return back.times(perspective).times(rx).times(ry).times(scale).times(toOrigin)
    }
    transform: Matrix4x4 { matrix: mark._transform() }

    ZelvikTvMark {
        anchors.fill: parent
        skin: mark.skin
        size: mark.markSize
        glow: true
        glowOpacity: SplashMotion.interval("easeOutCubic", mark.t, 0.24, 0.48) * 0.48
                     * (0.85 + 0.15 * Math.sin(3 * Math.PI * mark.t))
    }

    // The sheen: a diagonal band laid over the mark's own pixels only.
    Item {  // an item, not the painted mark itself: the mask is taken through a texture of it
        id: shape
        anchors.fill: parent
        visible: false
        ZelvikVectorMark {
            anchors.fill: parent
            gradientStart: "white"
            gradientEnd: "white"
            ink: "white"
        }
    }
    LinearGradient {
        id: band
        readonly property real p: 1.7 * mark.sheen - 0.35
        function stop(v) { return Math.max(0, Math.min(1, v)) }
        anchors.fill: parent
        visible: false
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop { position: band.stop(band.p - 0.24); color: "transparent" }
            GradientStop { position: band.stop(band.p - 0.08); color: Qt.rgba(1, 1, 1, 0.18) }
            GradientStop { position: band.stop(band.p); color: Qt.rgba(1, 1, 1, 0.62) }
            GradientStop { position: band.stop(band.p + 0.08); color: Qt.rgba(1, 1, 1, 0.18) }
            GradientStop { position: band.stop(band.p + 0.24); color: "transparent" }
        }
    }
    OpacityMask {
        anchors.fill: parent
        visible: mark.sheen > 0 && mark.sheen < 1
        source: band
        maskSource: shape
    }
}
