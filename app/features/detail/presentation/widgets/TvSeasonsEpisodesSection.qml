import QtQuick
import QtQuick.Controls
import App

// The seasons and episodes of a title page: season chips (series), chunk chips and the jump
// dialog past 30 episodes, order and layout toggles, the source chip, and the episode cards.
// After the player closes, focus goes to the card of the episode it played last.
Column {
    id: section

    required property QtObject detailState
    readonly property var skin: AppTheme.skin
    readonly property real inset: width < 720 ? 20 : 64
    readonly property var view: seasons.view
    readonly property var texts: seasons.texts

    spacing: 16
    bottomPadding: 32

    TvSeasonsState {
        id: seasons
        detailState: section.detailState
        onPlayerRequested: request => {
            const navigator = Routes.navigatorOf(section)
            if (!navigator) return
            const self = section
            navigator.pushPage(request.page, request.properties).then(() => {
                if (self && self.visible) seasons.playerClosed()
            })
        }
        onPendingFocusIndexChanged: Qt.callLater(section.applyPendingFocus)
        onChanged: {
            section.syncEpisodes()
            Qt.callLater(section.applyPendingFocus)
        }
    }

    // The cards' list and layout. The state rebuilds its view on every change of the page (My
    // List, the source, AniList, the player's return): they are replaced only when they differ, as
    // the views make new cards on every model assignment, even of the same list; a card that had
    // focus then gets it back.
    property var shownEpisodes: []
    property bool shownAsGrid: false
    function sameEpisodes(a, b) {
        if (a.length !== b.length) return false
        for (let i = 0; i < a.length; ++i) {
            const x = a[i], y = b[i]
            if (x.index !== y.index || x.number !== y.number || x.title !== y.title || x.overview !== y.overview
                    || x.stillUrl !== y.stillUrl || x.runtime !== y.runtime || x.watched !== y.watched)
                return false
        }
        return true
    }
    function syncEpisodes() {
        const next = seasons.view.episodes || []
        const grid = seasons.gridView
        if (grid === shownAsGrid && sameEpisodes(shownEpisodes, next)) return
        const active = section.Window.activeFocusItem
        const focusedIndex = active && active.absoluteIndex !== undefined && TvFocus.isWithin(active, section)
            ? active.absoluteIndex : -1
        shownAsGrid = grid
        shownEpisodes = next
        if (focusedIndex >= 0 && seasons.pendingFocusIndex < 0
                && next.some(episode => episode.index === focusedIndex))
            seasons.pendingFocusIndex = focusedIndex
    }
    Component.onCompleted: syncEpisodes()

    // Jump to Episode, awaited: Go shows the chunk of the chosen episode; focus stays on the
    // button that opened it.
    function showJumpToEpisodeDialog() {
        const navigator = Routes.navigatorOf(section)
        if (!navigator) return Promise.resolve(null)
        const self = section
        return navigator.showDialog(jumpDialog, { seasons: seasons, target: seasons.jumpInitialTarget() }).then(target => {
            if (target !== null && self && self.visible) seasons.jumpTo(target)
            return target
        })
    }
    // Select Season, awaited: the chosen season is shown from its first chunk.
    function showAllSeasonsDialog() {
        const navigator = Routes.navigatorOf(section)
        if (!navigator) return Promise.resolve(null)
        const self = section
        return navigator.showDialog(allSeasonsDialog, { seasons: seasons }).then(number => {
            if (number !== null && self && self.visible) seasons.selectSeason(number)
            return number
        })
    }

    // The pending card takes focus once it exists. The list is first moved to it: the list keeps
    // its current card in view, so that card is the one to focus, or a later layout scrolls the
    // focused card out and destroys it.
    function applyPendingFocus() {
        const index = seasons.pendingFocusIndex
        if (index < 0) return
        const row = shownEpisodes.findIndex(episode => episode.index === index)
        if (row < 0) return  // not shown yet: the next sync comes back here
        if (!shownAsGrid) episodeList.currentIndex = row
        const card = shownAsGrid ? gridRepeater.itemAt(row) : episodeList.itemAtIndex(row)
        if (card) {
            seasons.pendingFocusIndex = -1
            card.forceActiveFocus()
            return
        }
        if (!shownAsGrid) episodeList.positionViewAtIndex(row, ListView.Center)
        Routes.afterFrames(section, 1, () => section.applyPendingFocus())
    }

    Item {
        x: section.inset
        width: section.width - 2 * section.inset
        height: 40
        AppText {
            objectName: "seasons_heading"
            anchors.verticalCenter: parent.verticalCenter
            text: section.view.heading || ""
            font.family: section.skin.displayFont
            font.pixelSize: 22
            font.weight: Font.Bold
            color: section.skin.textPrimary
        }
        SectionButton {
            objectName: "seasons_all"
            anchors.right: parent.right
            visible: (section.view.allSeasonsLabel || "") !== ""
            label: section.view.allSeasonsLabel || ""
            icon: "view_module"
            action: () => section.showAllSeasonsDialog()
        }
    }

    // Season chips. The chip lists are counted, not handed over: a new list would make the
    // views build new chips and give the first one the focus, taking it from the chip pressed.
    ListView {
        objectName: "seasons_chips"
        width: section.width
        height: 48
        visible: !section.view.isAnime
        orientation: ListView.Horizontal
        spacing: 12
        leftMargin: section.inset
        rightMargin: section.inset
        keyNavigationEnabled: false
        currentIndex: -1
        model: (section.view.seasons || []).length
        delegate: SectionButton {
            required property int index
            readonly property var season: (section.view.seasons || [])[index] || ({})
            objectName: "season_chip_" + season.number
            label: season.label || ""
            selected: !!season.selected
            action: () => seasons.selectSeason(season.number)
        }
    }

    Item {
        width: section.width
        height: 220
        visible: section.view.status === "loading"
        Spinner { anchors.centerIn: parent; size: 36; color: section.skin.accent; running: parent.visible }
    }

    AppText {
        objectName: "seasons_message"
        x: section.inset
        width: section.width - 2 * section.inset
        visible: (section.view.message || "") !== ""
        text: section.view.message || ""
        wrapMode: Text.Wrap
        font.family: section.skin.bodyFont
        font.pixelSize: 16
        color: section.skin.textSecondary
    }

    // Controls row.
    Row {
        x: section.inset
        spacing: 12
        visible: section.view.status === "ready" && (section.view.episodes || []).length > 0
        ListView {
            objectName: "seasons_chunks"
            visible: !!section.view.chunked
            width: Math.min(contentWidth, section.width * 0.5)
            height: 38
            orientation: ListView.Horizontal
            spacing: 8
            keyNavigationEnabled: false
            currentIndex: -1
            model: (section.view.chunks || []).length
            delegate: SectionButton {
                required property int index
                readonly property var chunk: (section.view.chunks || [])[index] || ({})
                objectName: "chunk_chip_" + index
                height: 38
                label: chunk.label || ""
                selected: !!chunk.selected
                action: () => seasons.selectChunk(index)
            }
        }
        SectionButton {
            objectName: "seasons_jump"
            visible: !!section.view.chunked
            label: section.texts.jumpToEp
            icon: "skip_next"
            action: () => section.showJumpToEpisodeDialog()
        }
        SectionButton {
            objectName: "seasons_order"
            label: section.view.orderLabel || ""
            action: () => seasons.toggleOrder()
        }
        SectionButton {
            objectName: "seasons_source"
            visible: (section.view.sourceLabel || "") !== ""
            icon: "dns"
            trailingIcon: "swap_horiz"
            label: section.view.sourceLabel || ""
            action: () => seasons.stepSource()
        }
        SectionButton {
            objectName: "seasons_layout"
            icon: seasons.gridView ? "view_carousel" : "grid_view"
            selected: seasons.gridView
            action: () => seasons.toggleLayout()
        }
    }

    // List layout: cards 280 wide, 16 apart, built as they scroll in.
    ListView {
        id: episodeList
        objectName: "seasons_list"
        width: section.width
        height: 230
        visible: section.view.status === "ready" && !seasons.gridView
        orientation: ListView.Horizontal
        spacing: 16
        leftMargin: section.inset
        rightMargin: section.inset
        keyNavigationEnabled: false
        currentIndex: -1
        cacheBuffer: 600
        clip: false
        model: section.shownAsGrid ? [] : section.shownEpisodes
        delegate: EpisodeCard {
            required property var modelData
            required property int index
            episode: modelData
            width: 280
            stillHeight: 140
            // The focused card is the list's current one, which the list keeps in view.
            onFocusChange: has => { if (has) ListView.view.currentIndex = index }
        }
    }

    // Grid layout: rows of five.
    Grid {
        id: grid
        x: section.inset + 32
        width: section.width - 2 * section.inset - 64
        visible: section.view.status === "ready" && seasons.gridView
        columns: 5
        spacing: 16
        readonly property real cardWidth: (section.width - 2 * section.inset - 64 - 64) / 5
        Repeater {
            id: gridRepeater
            model: section.shownAsGrid ? section.shownEpisodes : []
            EpisodeCard {
                required property var modelData
                episode: modelData
                width: grid.cardWidth
                stillHeight: grid.cardWidth * 0.56
            }
        }
    }

    component EpisodeCard: TvFocusable {
        id: card
        property var episode: ({})
        property real stillHeight: 140
        readonly property int absoluteIndex: episode.index
        objectName: "episode_" + absoluteIndex
        height: stillHeight + 76
        radius: section.skin.cardRadius
        action: () => seasons.play(card.absoluteIndex)
        Accessible.name: episode.title
        Column {
            width: parent.width
            spacing: 6
            Rectangle {
                width: parent.width
                height: card.stillHeight
                radius: section.skin.cardRadius
                color: section.skin.surfaceRaised
                border.width: Math.max(0, section.skin.cardBorderWidth)
                border.color: section.skin.divider
                clip: true
                AppText {
                    anchors.centerIn: parent
                    visible: still.status === Image.Error || still.source == ""
                    text: "tv"
                    font.family: "Material Icons"
                    font.pixelSize: 36
                    color: section.skin.textMuted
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
                    anchors.margins: 8
                    y: 8
                    visible: !!card.episode.watched
                    text: "✓ " + section.texts.watched
                }
                Badge {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    visible: (card.episode.runtime || "") !== ""
                    text: card.episode.runtime || ""
                }
            }
            // The texts keep clear of the focus ring drawn over the card's edge.
            AppText {
                x: 8
                width: parent.width - 16
                text: card.episode.title || ""
                elide: Text.ElideRight
                font.family: section.skin.bodyFont
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: section.skin.textPrimary
            }
            AppText {
                x: 8
                width: parent.width - 16
                text: card.episode.overview || ""
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: section.skin.bodyFont
                font.pixelSize: 12
                color: section.skin.textMuted
            }
        }
    }

    component Badge: Rectangle {
        property alias text: badgeText.text
        width: badgeText.implicitWidth + 12
        height: 22
        radius: 4
        color: Qt.rgba(0, 0, 0, 0.72)
        AppText {
            id: badgeText
            anchors.centerIn: parent
            font.family: section.skin.bodyFont
            font.pixelSize: 11
            font.weight: Font.Bold
            color: "white"
        }
    }

    component SectionButton: TvFocusable {
        id: control
        property string label: ""
        property string icon: ""
        property string trailingIcon: ""
        property bool selected: false
        width: controlRow.implicitWidth + 28
        height: 40
        radius: Math.max(4, section.skin.controlRadius)
        Accessible.name: label
        Rectangle {
            anchors.fill: parent
            radius: control.radius
            color: control.selected ? section.skin.accent : section.skin.surfaceRaised
        }
        Row {
            id: controlRow
            anchors.centerIn: parent
            spacing: 6
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.icon !== ""
                text: control.icon
                font.family: "Material Icons"
                font.pixelSize: 20
                color: control.selected ? section.skin.onAccent : section.skin.textPrimary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.label !== ""
                text: control.label
                font.family: section.skin.bodyFont
                font.pixelSize: 14
                font.weight: control.selected ? Font.Bold : Font.Normal
                color: control.selected ? section.skin.onAccent : section.skin.textPrimary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.trailingIcon !== ""
                text: control.trailingIcon
                font.family: "Material Icons"
                font.pixelSize: 18
                color: section.skin.textPrimary
            }
        }
    }

    Component { id: jumpDialog; TvEpisodeJumpDialog {} }
    Component { id: allSeasonsDialog; TvAllSeasonsDialog {} }
}
