import QtQuick
import App

// The bench's window: a title page opened once (its state loads the anime), then a stage showing
// in turn the page's seasons section, a bare ListView or a bare GridView of the same cards.
Item {
    id: root
    width: 1280
    height: 720

    property QtObject detailState: null
    property var episodes: []
    property Item shown: null

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Navigator {
        id: nav
        anchors.fill: parent
        initialItem: Item {}
    }
    Component { id: detailPage; TvDetailScreen {} }

    function openTitle(item) { nav.pushPage(detailPage, { item: item }) }
    function hideTitle() {
        nav.visible = false
        nav.enabled = false
    }

    FocusScope {
        id: stage
        anchors.fill: parent
        focus: true
        property bool tvTraversalScope: true
        Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, stage, null) }
        Rectangle { anchors.fill: parent; color: AppTheme.skin.background; visible: root.shown !== null }
    }

    // kind: "section", "list" or "grid"; none clears the stage.
    function show(kind) {
        if (shown) {
            shown.focus = false
            shown.visible = false
            shown.destroy()
        }
        shown = null
        const c = kind === "section" ? sectionPage : kind === "list" ? barePage : kind === "grid" ? bareGrid : null
        if (c) shown = c.createObject(stage, { width: root.width, height: root.height })
        stage.forceActiveFocus()
    }
    function callAction(control) { control.action() }

    Component {
        id: sectionPage
        Flickable {
            contentHeight: section.height
            boundsBehavior: Flickable.StopAtBounds
            TvSeasonsEpisodesSection {
                id: section
                width: parent.width
                detailState: root.detailState
            }
        }
    }

    Component {
        id: barePage
        ListView {
            y: 160
            height: 230
            focus: true
            orientation: ListView.Horizontal
            spacing: 16
            leftMargin: 64
            rightMargin: 64
            cacheBuffer: 600
            highlightRangeMode: ListView.ApplyRange
            preferredHighlightBegin: 400
            preferredHighlightEnd: 880
            highlightMoveDuration: 240
            model: root.episodes
            delegate: Card {
                required property var modelData
                episode: modelData
                width: 280
                stillHeight: 140
            }
        }
    }

    Component {
        id: bareGrid
        GridView {
            readonly property real cardWidth: (1280 - 128 - 64 - 64) / 5
            x: 96
            focus: true
            cellWidth: cardWidth + 16
            cellHeight: cardWidth * 0.56 + 76 + 16
            highlightRangeMode: GridView.ApplyRange
            preferredHighlightBegin: 200
            preferredHighlightEnd: 500
            highlightMoveDuration: 240
            model: root.episodes
            delegate: Card {
                required property var modelData
                episode: modelData
                width: GridView.view.cardWidth
                stillHeight: GridView.view.cardWidth * 0.56
            }
        }
    }

    // The section's episode card, drawn the same way.
    component Card: TvFocusable {
        id: card
        property var episode: ({})
        property real stillHeight: 140
        height: stillHeight + 76
        radius: AppTheme.skin.cardRadius
        revealOnFocus: false
        Column {
            width: parent.width
            spacing: 6
            Rectangle {
                width: parent.width
                height: card.stillHeight
                radius: AppTheme.skin.cardRadius
                color: AppTheme.skin.surfaceRaised
                border.width: Math.max(0, AppTheme.skin.cardBorderWidth)
                border.color: AppTheme.skin.divider
                clip: true
                Text {
                    anchors.centerIn: parent
                    visible: still.status === Image.Error || still.source == ""
                    text: "tv"
                    font.family: "Material Icons"
                    font.pixelSize: 36
                    color: AppTheme.skin.textMuted
                }
                Image {
                    id: still
                    anchors.fill: parent
                    source: card.episode.stillUrl || ""
                    sourceSize.width: 400
                    sourceSize.height: 225
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    visible: status === Image.Ready
                }
                Badge { x: 8; y: 8; text: "E" + card.episode.number }
                Badge {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    visible: (card.episode.runtime || "") !== ""
                    text: card.episode.runtime || ""
                }
            }
            Text {
                width: parent.width
                text: card.episode.title || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: AppTheme.skin.bodyFont
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppTheme.skin.textPrimary
            }
            Text {
                width: parent.width
                text: card.episode.overview || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: AppTheme.skin.bodyFont
                font.pixelSize: 12
                color: AppTheme.skin.textMuted
            }
        }
    }

    component Badge: Rectangle {
        property alias text: badgeText.text
        width: badgeText.implicitWidth + 12
        height: 22
        radius: 4
        color: Qt.rgba(0, 0, 0, 0.72)
        Text {
            id: badgeText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Bold
            color: "white"
        }
    }
}
