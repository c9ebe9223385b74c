import QtQuick
import App

// One AniList list entry: the poster (the title on a raised surface when it cannot load), the
// user's score at the top right, and the title and progress over a shade at the bottom.
TvFocusable {
    id: card

    property string posterUrl: ""
    property string title: ""
    property string score: ""   // empty: no badge
    property string progress: ""

    radius: skin.cardRadius
    focusScale: 1.04
    Accessible.name: title

    RoundedClip {
        anchors.fill: parent
        radius: card.radius

        Rectangle {
            anchors.fill: parent
            color: poster.status === Image.Error || card.posterUrl.length === 0 ? card.skin.surfaceRaised : card.skin.surface
        }
        AppText {
            objectName: "anilist_card_fallback"
            visible: poster.status === Image.Error || card.posterUrl.length === 0
            anchors.centerIn: parent
            width: parent.width - 24
            horizontalAlignment: Text.AlignHCenter
            text: card.title
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.family: card.skin.bodyFont
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: card.skin.textSecondary
        }
        Image {
            id: poster
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            source: card.posterUrl
            visible: status === Image.Ready
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: caption.implicitHeight + 40
            gradient: Gradient {
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.9) }
            }
        }
        Column {
            id: caption
            x: 10
            width: parent.width - 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            spacing: 3
            AppText {
                width: parent.width
                text: card.title
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: card.skin.bodyFont
                font.pixelSize: 13
                font.weight: Font.Bold
                color: "white"
            }
            AppText {
                objectName: "anilist_card_progress"
                width: parent.width
                text: card.progress
                elide: Text.ElideRight
                font.family: card.skin.bodyFont
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
        Rectangle {
            objectName: "anilist_card_score"
            visible: card.score.length > 0
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            width: scoreRow.implicitWidth + 14
            height: 24
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.78)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
            Row {
                id: scoreRow
                anchors.centerIn: parent
                spacing: 3
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "star"
                    font.family: "Material Icons"
                    font.pixelSize: 14
                    color: card.skin.rating
                }
                AppText {
                    objectName: "anilist_card_score_text"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.score
                    font.family: card.skin.bodyFont
                    font.pixelSize: 12
                    font.weight: Font.Bold
                    color: "white"
                }
            }
        }
    }
}
