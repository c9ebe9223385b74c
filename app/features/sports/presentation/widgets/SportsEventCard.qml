import QtQuick
import App

// One event of the sports grid: the thumbnail (or a dark gradient with a sports mark) under a
// shade, the live badge with viewers or the kickoff badge, the number of streams, and the league
// and name at the bottom.
TvFocusable {
    id: card

    property string name: ""
    property string league: ""
    property bool live: false
    property real viewers: 0
    property string kickoff: ""
    property int sourceCount: 0
    property string thumbnail: ""  // http(s) only
    property string liveLabel: "LIVE"

    radius: skin.cardRadius
    focusScale: 1.05
    focusColor: skin.focusColor
    Accessible.name: name

    readonly property bool _fallback: thumbnail === "" || picture.status === Image.Error

    Rectangle {
        anchors.fill: parent
        radius: card.radius
        clip: true
        color: Qt.rgba(20 / 255, 25 / 255, 38 / 255, 1)
        // Top left to bottom right: a vertical gradient turned by 45 degrees.
        Rectangle {
            readonly property real diagonal: Math.sqrt(parent.width * parent.width + parent.height * parent.height)
            anchors.centerIn: parent
            width: diagonal
            height: diagonal
            rotation: -45
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(30 / 255, 38 / 255, 56 / 255, 1) }
                GradientStop { position: 0.5; color: Qt.rgba(20 / 255, 25 / 255, 38 / 255, 1) }
                GradientStop { position: 1.0; color: Qt.rgba(15 / 255, 18 / 255, 27 / 255, 1) }
            }
        }
        AppText {
            anchors.centerIn: parent
            visible: card._fallback
            text: "sports"
            font.family: "Material Icons"
            font.pixelSize: 48
            color: Qt.rgba(1, 1, 1, 0.08)
        }
        Image {
            id: picture
            anchors.fill: parent
            visible: !card._fallback
            source: card.thumbnail
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: true
            sourceSize.width: 480
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.25) }
                GradientStop { position: 0.45; color: Qt.rgba(0, 0, 0, 0.5) }
                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.9) }
            }
        }

        // Top line: live or kickoff at the left, the stream count at the right.
        Row {
            x: 12
            y: 12
            spacing: 8
            Rectangle {
                objectName: "live_badge"
                visible: card.live
                width: liveRow.implicitWidth + 16
                height: 24
                radius: 6
                color: card.skin.live
                Row {
                    id: liveRow
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 6; height: 6; radius: 3; color: "white" }
                    AppText {
                        text: card.liveLabel
                        font.family: card.skin.monoFont
                        font.pixelSize: 13
                        font.weight: Font.Black
                        color: "white"
                    }
                    AppText {
                        visible: card.viewers > 0
                        text: "· " + Math.round(card.viewers).toLocaleString(Qt.locale("en_US"), "f", 0)
                        font.family: card.skin.monoFont
                        font.pixelSize: 12
                        color: "white"
                    }
                }
            }
            Rectangle {
                objectName: "kickoff_badge"
                visible: !card.live && card.kickoff !== ""
                width: kickoffText.implicitWidth + 16
                height: 24
                radius: 6
                color: Qt.rgba(0, 0, 0, 0.65)
                AppText {
                    id: kickoffText
                    anchors.centerIn: parent
                    text: card.kickoff
                    font.family: card.skin.monoFont
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
        }
        Rectangle {
            objectName: "streams_badge"
            visible: card.sourceCount > 0
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: 12
            width: streamsRow.implicitWidth + 14
            height: 24
            radius: 6
            color: Qt.rgba(0, 0, 0, 0.65)
            Row {
                id: streamsRow
                anchors.centerIn: parent
                spacing: 4
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "play_arrow"
                    font.family: "Material Icons"
                    font.pixelSize: 15
                    color: "white"
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.sourceCount
                    font.family: card.skin.monoFont
                    font.pixelSize: 12
                    color: "white"
                }
            }
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: 6
            Rectangle {
                visible: card.league.trim() !== ""
                width: leagueText.implicitWidth + 12
                height: 20
                radius: 4
                color: card.skin.accentBright
                AppText {
                    id: leagueText
                    anchors.centerIn: parent
                    text: card.league.toUpperCase()
                    font.family: card.skin.bodyFont
                    font.pixelSize: 11
                    font.weight: Font.Bold
                    color: card.skin.onAccent
                }
            }
            AppText {
                width: parent.width
                text: card.name
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: card.skin.bodyFont
                font.pixelSize: 15
                font.weight: Font.Bold
                color: "white"
            }
        }
    }
    // The card's own border, thicker while focused.
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "transparent"
        border.width: card.focused ? Math.max(3, card.skin.focusBorderWidth) : Math.max(1, card.skin.cardBorderWidth)
        border.color: card.focused ? card.skin.focusColor : card.skin.divider
    }
}
