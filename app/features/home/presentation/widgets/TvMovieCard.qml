import QtQuick
import App

// The poster card of the catalogue grids: the poster with the title, year and rating below it
// on a dark fade. `item` is a catalogue item's map form; its "poster_url" is the poster's
// address (http(s) only, else no image).
TvFocusable {
    id: card

    property var item: ({})
    property int titleMaxLines: 1
    property bool showMediaTypeBadge: false

    readonly property string _title: item && item.title ? item.title : ""
    readonly property string _year: item && item.release_date ? String(item.release_date).substring(0, 4) : ""
    readonly property real _rating: item && item.vote_average ? Number(item.vote_average) : 0
    readonly property string _poster: item && item.poster_url ? item.poster_url : ""

    width: 150
    height: 225
    radius: skin.cardRadius
    Accessible.name: _title

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: card.radius
        color: card.skin.surfaceRaised
        border.width: Math.max(0, card.skin.cardBorderWidth)
        border.color: card.skin.divider
        clip: true

        Image {
            anchors.fill: parent
            anchors.margins: frame.border.width
            source: card._poster
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: true
            sourceSize.width: 300
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: facts.implicitHeight + 24
            gradient: Gradient {
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 0.45; color: Qt.rgba(0, 0, 0, 0.78) }
            }
        }
        Column {
            id: facts
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 10
            spacing: 2
            Text {
                width: parent.width
                text: card._title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: Math.max(1, card.titleMaxLines)
                elide: Text.ElideRight
                font.family: card.skin.bodyFont
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                visible: text !== ""
                text: [card._year, card._rating > 0 ? "★ " + card._rating.toFixed(1) : ""].filter(s => s).join("  ·  ")
                textFormat: Text.PlainText
                font.family: card.skin.bodyFont
                font.pixelSize: 11
                color: Qt.rgba(1, 1, 1, 0.75)
            }
        }
    }
}
