import QtQuick
import Qt5Compat.GraphicalEffects
import App

// The wordmark forming: letters rise, fade in one after another with a glow pulse, the
// letter spacing closes from 7 to -0.6 and a sheen crosses the word; then the tagline row
// fades in with its wings growing.
Column {
    id: wordmark
    property real progress: 0
    property real fontSize: 46
    property string tagline: ""
    property real taglineFontSize: 12.5
    property bool large: true
    property bool compact: false
    // The word is scaled down (never up) to this width.
    property real maxWidth: 1000
    property var skin: AppTheme.skin
    readonly property real t: progress

    readonly property var letters: ["Z", "e", "l", "v", "i", "k", "T", "V"]
    readonly property real rise: SplashMotion.interval("easeOutCubic", t, 0.40, 0.58)
    readonly property real spacingClose: SplashMotion.interval("easeOutCubic", t, 0.40, 0.74)
    readonly property real sheen: SplashMotion.interval("easeInOutCubic", t, 0.58, 0.78)
    readonly property real taglineIn: SplashMotion.interval("easeOutCubic", t, 0.54, 0.76)
    readonly property real wingMax: large ? 56 : (compact ? 22 : 38)
    readonly property real wingGap: compact ? 8 : 12

    function letterIn(i) { return SplashMotion.interval("easeOutCubic", t, 0.40 + 0.032 * i, 0.54 + 0.032 * i) }
    function clamp01(v) { return Math.max(0, Math.min(1, v)) }
    function tinted(c, a) { return Qt.rgba(c.r, c.g, c.b, clamp01(a)) }
    // A shadow's blur radius as a Gaussian deviation.
    function sigma(blur) { return blur * 0.57735 + 0.5 }

    spacing: large ? 12 : 9

    component Letter: AppText {
        required property int index
        required property string modelData
        readonly property bool product: index < 6
        text: modelData
        font.family: wordmark.skin.displayFont
        font.pixelSize: wordmark.fontSize
        font.weight: Font.Black
        font.letterSpacing: 7 - 7.6 * wordmark.spacingClose
        lineHeight: 1.05
    }

    Item {
        id: wordBox
        readonly property real fit: Math.min(1, wordmark.maxWidth / Math.max(1, letters.implicitWidth))
        anchors.horizontalCenter: parent.horizontalCenter
        width: letters.implicitWidth * fit
        height: letters.implicitHeight * fit

        Item {
            width: letters.implicitWidth
            height: letters.implicitHeight
            scale: wordBox.fit
            transformOrigin: Item.TopLeft
            y: (1 - wordmark.rise) * 10

            // Glows under the letters: the pulse, and for "TV" a steady accent shadow.
            Row {
                Repeater {
                    model: wordmark.letters
                    Item {
                        id: glowCell
                        required property int index
                        required property string modelData
                        readonly property real li: wordmark.letterIn(index)
                        readonly property real pulse: li > 0 && li < 1 ? Math.sin(Math.PI * li) : 0
                        readonly property bool tv: index >= 6
                        width: shape.implicitWidth
                        height: shape.implicitHeight
                        Letter {
                            id: shape
                            index: glowCell.index
                            modelData: glowCell.modelData
                            visible: false
                        }
                        GlyphGlow {
                            visible: glowCell.pulse > 0.02
                            sigma: visible ? wordmark.sigma(14 * glowCell.pulse) : 0
                            color: wordmark.tinted(glowCell.tv ? wordmark.skin.accentBright : wordmark.skin.textPrimary,
                                                   0.85 * glowCell.pulse)
                            x: -padding
                            y: -padding
                            width: shape.width + 2 * padding
                            height: shape.height + 2 * padding
                            text: glowCell.modelData
                            fontFamily: wordmark.skin.displayFont
                            pixelSize: wordmark.fontSize
                            fontWeight: Font.Black
                            letterSpacing: shape.font.letterSpacing
                            glyphBaseline: shape.baselineOffset
                        }
                        GlyphGlow {
                            visible: glowCell.tv && glowCell.li > 0.05
                            sigma: visible ? wordmark.sigma(16) : 0
                            color: wordmark.tinted(wordmark.skin.accent, 0.55 * glowCell.li)
                            x: -padding
                            y: -padding
                            width: shape.width + 2 * padding
                            height: shape.height + 2 * padding
                            text: glowCell.modelData
                            fontFamily: wordmark.skin.displayFont
                            pixelSize: wordmark.fontSize
                            fontWeight: Font.Black
                            letterSpacing: shape.font.letterSpacing
                            glyphBaseline: shape.baselineOffset
                        }
                    }
                }
            }
            Row {
                id: letters
                Repeater {
                    model: wordmark.letters
                    Letter {
                        color: wordmark.tinted(product ? wordmark.skin.textPrimary : wordmark.skin.accent,
                                               wordmark.letterIn(index))
                    }
                }
            }
            // The sheen, over the letters' own pixels.
            LinearGradient {
                id: band
                readonly property real q: 1.6 * wordmark.sheen - 0.3
                function stop(v) { return Math.max(0, Math.min(1, v)) }
                anchors.fill: letters
                visible: false
                start: Qt.point(0, 0)
                end: Qt.point(width, height)
                gradient: Gradient {
                    GradientStop { position: band.stop(band.q - 0.18); color: "transparent" }
                    GradientStop { position: band.stop(band.q - 0.06); color: Qt.rgba(1, 1, 1, 0.16) }
                    GradientStop { position: band.stop(band.q); color: Qt.rgba(1, 1, 1, 0.58) }
                    GradientStop { position: band.stop(band.q + 0.06); color: Qt.rgba(1, 1, 1, 0.16) }
                    GradientStop { position: band.stop(band.q + 0.18); color: "transparent" }
                }
            }
            OpacityMask {
                anchors.fill: letters
                visible: wordmark.sheen > 0 && wordmark.sheen < 1
                source: band
                maskSource: letters
            }
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        opacity: wordmark.clamp01(wordmark.taglineIn)
        spacing: wordmark.wingGap
        TaglineHairlineWing {
            anchors.verticalCenter: parent.verticalCenter
            skin: wordmark.skin
            length: wordmark.wingMax * wordmark.taglineIn
            leading: true
        }
        AppText {
            width: Math.min(implicitWidth, wordmark.maxWidth - 2 * (wordmark.wingMax + wordmark.wingGap))
            text: wordmark.tagline
            font.family: wordmark.skin.bodyFont
            font.pixelSize: wordmark.taglineFontSize
            font.weight: Font.DemiBold
            font.letterSpacing: 1.8 + 1.6 * wordmark.taglineIn
            color: wordmark.skin.textSecondary
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        TaglineHairlineWing {
            anchors.verticalCenter: parent.verticalCenter
            skin: wordmark.skin
            length: wordmark.wingMax * wordmark.taglineIn
            leading: false
        }
    }
}
