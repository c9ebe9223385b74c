import QtQuick
import App

// Mark, wordmark ("Zelvik" and "TV") and an optional tagline, side by side or stacked.
Item {
    id: root
    property var skin: AppTheme.skin
    property real markSize: 48
    property real wordmarkSize: 28
    property string tagline: ""
    property bool vertical: false
    property bool glow: false
    property var color: undefined
    property real letterSpacing: -0.4

    readonly property color _wordColor: color !== undefined ? color : skin.textPrimary
    readonly property color _taglineColor: color !== undefined
        ? Qt.rgba(_wordColor.r, _wordColor.g, _wordColor.b, 0.62) : skin.textSecondary

    implicitWidth: grid.implicitWidth
    implicitHeight: grid.implicitHeight

    Grid {
        id: grid
        columns: root.vertical ? 1 : 2
        columnSpacing: 0.28 * root.markSize
        rowSpacing: 0.32 * root.markSize
        verticalItemAlignment: Grid.AlignVCenter
        horizontalItemAlignment: root.vertical ? Grid.AlignHCenter : Grid.AlignLeft

        ZelvikTvMark { skin: root.skin; size: root.markSize; glow: root.glow; glowOpacity: 0.35 }
        Column {
            spacing: root.tagline.length > 0 ? 0.22 * root.wordmarkSize : 0
            Row {
                anchors.horizontalCenter: root.vertical ? parent.horizontalCenter : undefined
                Repeater {
                    model: [["Zelvik", root._wordColor], ["TV", root.skin.accent]]
                    AppText {
                        text: modelData[0]
                        color: modelData[1]
                        font.family: root.skin.displayFont
                        font.pixelSize: root.wordmarkSize
                        font.weight: Font.Black
                        font.letterSpacing: root.letterSpacing
                        lineHeight: 1.05
                    }
                }
            }
            AppText {
                visible: root.tagline.length > 0
                anchors.horizontalCenter: root.vertical ? parent.horizontalCenter : undefined
                text: root.tagline.toUpperCase()
                color: root._taglineColor
                font.family: root.skin.bodyFont
                font.pixelSize: Math.max(10, Math.min(14, 0.34 * root.wordmarkSize))
                font.weight: Font.DemiBold
                font.letterSpacing: 2.6
                elide: Text.ElideRight
            }
        }
    }
}
