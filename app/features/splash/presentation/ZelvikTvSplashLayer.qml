import QtQuick
import App

// The animated splash at progress t: the cinema stage, the lens flare and the brand block
// forming over it; from t = 0.82 the layer fades while flare and brand grow by 12 %.
Item {
    id: splash
    property real progress: 0
    readonly property real t: progress
    readonly property var skin: AppTheme.skin
    readonly property var sizes: SplashMotion.sizes(width)
    readonly property real exit: SplashMotion.interval("easeInCubic", t, 0.82, 1.0)
    // Nothing beneath shows through until the exit.
    readonly property bool opaque: exit <= 0

    opacity: Math.max(0, Math.min(1, 1 - exit))
    // Fades as one picture rather than layer by layer.
    layer.enabled: exit > 0 && exit < 1

    // The stage's fill, glow and cones are smooth all over: drawn as one layer at a quarter of
    // the resolution and scaled up, which spares the renderer four full-screen blends a frame.
    // Its fill is opaque, so nothing is drawn beneath it.
    CinemaStageBackdrop {
        anchors.fill: parent
        parts: CinemaStageBackdrop.Lights
        progress: splash.t
        wide: splash.sizes.wide
        skin: splash.skin
        layer.enabled: true
        layer.textureSize: Qt.size(Math.ceil(width / 4), Math.ceil(height / 4))
        layer.smooth: true
    }
    CinemaStageBackdrop {
        anchors.fill: parent
        parts: CinemaStageBackdrop.Details
        progress: splash.t
        wide: splash.sizes.wide
        skin: splash.skin
    }
    Item {
        anchors.fill: parent
        scale: 1 + 0.12 * splash.exit

        AnamorphicFlarePainter {
            width: parent.width
            height: splash.sizes.flareBandHeight
            y: (parent.height - height) / 2 - splash.sizes.flareLift
            progress: splash.t
            skin: splash.skin
        }
        Column {
            anchors.centerIn: parent
            Item {
                id: markBox
                anchors.horizontalCenter: parent.horizontalCenter
                width: splash.sizes.markSize
                height: width
                TriangleEnergyPainter {
                    anchors.centerIn: parent
                    width: 3.4 * markBox.width
                    height: width
                    progress: splash.t
                    markSize: markBox.width
                    skin: splash.skin
                }
                SpecularSweepMark {
                    anchors.fill: parent
                    progress: splash.t
                    markSize: markBox.width
                    skin: splash.skin
                }
            }
            Item { width: 1; height: splash.sizes.markGap }
            KineticZelvikTvWordmark {
                anchors.horizontalCenter: parent.horizontalCenter
                progress: splash.t
                fontSize: splash.sizes.wordmarkFontSize
                tagline: SplashMotion.tagline(AppTheme.locale).toUpperCase()
                taglineFontSize: splash.sizes.taglineFontSize
                large: splash.sizes.large
                compact: splash.sizes.compact
                maxWidth: splash.width - 48
                skin: splash.skin
            }
        }
    }
}
