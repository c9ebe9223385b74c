import QtQuick
import App

// The static splash: the brand block fully formed, without motion.
Item {
    id: splash
    readonly property var skin: AppTheme.skin
    readonly property var sizes: SplashMotion.sizes(width)
    readonly property bool opaque: true

    Rectangle { anchors.fill: parent; color: splash.skin.backgroundDeep }
    Column {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, splash.width - 48)
        ZelvikTvMark {
            anchors.horizontalCenter: parent.horizontalCenter
            size: splash.sizes.markSize
        }
        Item { width: 1; height: splash.sizes.markGap }
        Item {
            readonly property real fit: Math.min(1, (splash.width - 48) / Math.max(1, word.implicitWidth))
            anchors.horizontalCenter: parent.horizontalCenter
            width: word.implicitWidth * fit
            height: word.implicitHeight * fit
            ZelvikTvWordmark {
                id: word
                size: splash.sizes.wordmarkFontSize
                letterSpacing: -0.6
                scale: parent.fit
                transformOrigin: Item.TopLeft
            }
        }
        Item { width: 1; height: splash.sizes.wordmarkGap }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: splash.sizes.wingGap
            TaglineHairlineWing {
                anchors.verticalCenter: parent.verticalCenter
                length: splash.sizes.wingLength
                leading: true
            }
            AppText {
                width: Math.min(implicitWidth, splash.width - 48 - 2 * (splash.sizes.wingLength + splash.sizes.wingGap))
                text: SplashMotion.tagline(AppTheme.locale).toUpperCase()
                font.family: splash.skin.bodyFont
                font.pixelSize: splash.sizes.taglineFontSize
                font.weight: Font.DemiBold
                font.letterSpacing: 3.4
                color: splash.skin.textSecondary
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            TaglineHairlineWing {
                anchors.verticalCenter: parent.verticalCenter
                length: splash.sizes.wingLength
                leading: false
            }
        }
    }
}
