import QtQuick
import App

// The numbered card of the home's top ten row: the rank drawn large behind the poster, cut at
// the card's bottom edge.
TvFocusable {
    id: card

    property int rank: 1
    property var item: ({})
    readonly property var facts: MediaCards.facts(item, false)
    readonly property string rankText: String(rank)

    width: 210
    height: 210
    radius: 6
    focusScale: 1.12
    focusColor: skin.focusColor
    focusBorderWidth: 3
    showShadow: true
    autofocus: false
    Accessible.name: rankText + ". " + facts.title

    Item {
        anchors.fill: parent
        clip: true

        // A 6-wide outline: the glyphs drawn around a circle of radius 3, then the same glyphs
        // filled in the background colour over them.
        Item {
            id: rankLayer
            x: 4
            y: card.height + 15 - rankFill.height
            width: rankFill.width
            height: rankFill.height
            Repeater {
                model: 16
                AppText {
                    required property int index
                    x: 3 * Math.cos(index * Math.PI / 8)
                    y: 3 * Math.sin(index * Math.PI / 8)
                    text: card.rankText
                    color: card.skin.dark ? Qt.rgba(89 / 255, 89 / 255, 89 / 255, 1) : card.skin.textSecondary
                    font: rankFill.font
                }
            }
            AppText {
                id: rankFill
                objectName: "rankText"
                text: card.rankText
                color: card.skin.background
                font.family: card.skin.displayFont
                font.pixelSize: 140
                font.weight: Font.Black
            }
        }

        RoundedClip {
            objectName: "top10Poster"
            anchors.right: parent.right
            width: 140
            height: parent.height
            radius: 6
            CardPoster {
                anchors.fill: parent
                source: card.facts.posterUrl
                title: card.facts.title
                spinner: false
                loadingColor: card.skin.surface
                failedColor: card.skin.surfaceRaised
                failedTextSize: 11
            }
        }
    }
}
