import QtQuick
import App

// The broadcast deck: a split panel with the queue of what to watch next and a monitor of the
// selected entry, then five catalogue rows. The queue and its selection live in DeckStageModel;
// this file lays them out and acts through the home screen's callbacks.
FocusScope {
    id: stage

    property var feedState: null
    property var historyItems: null
    property var liveEvents: []
    property var recentChannels: []
    property var openDetail: null
    property var returnToSidebar: null
    property var openSportsEvent: null
    property var openIptvChannel: null
    property var retrySection: null

    readonly property var skin: AppTheme.skin
    readonly property alias model: deck
    readonly property alias page: page
    readonly property Item launchButton: monitor.launch
    readonly property Item detailsButton: monitor.details
    readonly property ListView queueList: queueView

    DeckStageModel {
        id: deck
        feed: stage.feedState
        history: stage.historyItems
        liveEvents: stage.liveEvents
        recentChannels: stage.recentChannels
        locale: AppTheme.locale
    }

    function _back() { if (returnToSidebar) returnToSidebar() }

    function launchEntry(entry) {
        if (!entry || !entry.kind) return
        if (entry.kind === "media") { if (openDetail) openDetail(entry.payload) }
        else if (entry.kind === "sports") { if (openSportsEvent) openSportsEvent(entry.payload) }
        else if (openIptvChannel) openIptvChannel(entry.payload)
    }

    function focusMonitorPrimaryAction() { if (monitor.launch) monitor.launch.forceActiveFocus(Qt.TabFocusReason) }

    function focusSelectedQueueRow() {
        if (queueView.count === 0) return
        const row = queueView.itemAtIndex(Math.max(0, Math.min(deck.selectedIndex, queueView.count - 1)))
        if (row) row.forceActiveFocus(Qt.TabFocusReason)
    }

    function roleColor(role) {
        switch (role) {
        case "rating": return skin.rating
        case "accent": case "liveTag": return skin.accent
        case "secondary": return skin.textSecondary
        case "primary": return skin.textPrimary
        }
        return skin.textMuted
    }

    function iconName(icon) {
        return icon === "sports" ? "sports_soccer" : icon === "livetv" ? "live_tv" : "movie"
    }

    Flickable {
        id: page
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: page.width
            topPadding: 16
            spacing: 8

            // The split panel.
            Rectangle {
                id: panel
                x: 32
                width: page.width - 64
                height: 430
                color: stage.skin.surface
                radius: stage.skin.cardRadius
                border.width: 1
                border.color: stage.skin.divider

                AppText {
                    objectName: "deck_empty"
                    anchors.centerIn: parent
                    visible: deck.queue.count === 0
                    text: deck.texts.failed
                    color: stage.skin.textMuted
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 16
                }

                Row {
                    anchors.fill: parent
                    anchors.margins: 1
                    visible: deck.queue.count > 0

                    // Queue index pane.
                    Column {
                        width: (parent.width - 1) * 42 / 100
                        height: parent.height
                        Item {
                            width: parent.width
                            height: 38
                            AppText {
                                anchors.left: parent.left
                                anchors.leftMargin: 16
                                anchors.verticalCenter: parent.verticalCenter
                                text: "CH / QUEUE INDEX"
                                color: stage.skin.textMuted
                                font.family: stage.skin.monoFont
                                font.pixelSize: 11
                                font.letterSpacing: 1
                            }
                            AppText {
                                anchors.right: parent.right
                                anchors.rightMargin: 16
                                anchors.verticalCenter: parent.verticalCenter
                                text: "D-PAD ▲▼"
                                color: stage.skin.textMuted
                                font.family: stage.skin.monoFont
                                font.pixelSize: 11
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: stage.skin.divider
                            }
                        }
                        ListView {
                            id: queueView
                            objectName: "deck_queue"
                            width: parent.width
                            height: parent.height - 38
                            clip: true
                            interactive: false
                            keyNavigationEnabled: false
                            highlightFollowsCurrentItem: false
                            model: deck.queue
                            delegate: queueRow
                        }
                    }
                    Rectangle {
                        width: 1
                        height: parent.height
                        color: stage.skin.divider
                    }
                    Monitor {
                        id: monitor
                        width: (parent.width - 1) * 58 / 100
                        height: parent.height
                        entry: deck.selected
                    }
                }
            }

            Repeater {
                model: ["popularMovies", "popularTv", "anime", "asianDrama", "topRated"]
                delegate: CatalogRow {
                    required property string modelData
                    section: modelData
                }
            }
            Item { width: 1; height: 48 }
        }
    }

    Component {
        id: queueRow
        TvFocusable {
            id: rowItem
            required property int index
            required property string key
            required property var entry
            readonly property bool selected: deck.selectedIndex === index
            objectName: "deck_queue_" + key
            width: ListView.view ? ListView.view.width : 0
            height: 56
            focusScale: 1.0
            focusBorderWidth: 1.5
            focusColor: stage.skin.focusColor
            radius: 2
            showShadow: false
            autofocus: index === 0
            revealItem: panel
            action: () => {
                if (selected) stage.launchEntry(entry)
                else {
                    deck.select(index)
                    rowItem.forceActiveFocus(Qt.TabFocusReason)
                }
            }
            arrowLeft: () => stage._back()
            arrowRight: () => stage.focusMonitorPrimaryAction()
            arrowUp: index === 0 ? () => stage._back() : null
            onFocusChange: focused => { if (focused) deck.select(index) }
            onHoveredChanged: if (hovered) deck.select(index)
            Accessible.name: entry.title

            Rectangle {
                anchors.fill: parent
                color: rowItem.selected ? stage.skin.surfaceRaised : "transparent"
            }
            Rectangle {
                visible: rowItem.selected
                width: 3
                height: parent.height
                color: stage.skin.accent
            }
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: trailing.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                AppText {
                    width: parent.width
                    text: rowItem.entry.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textPrimary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                AppText {
                    width: parent.width
                    text: rowItem.entry.subtitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: rowItem.entry.subtitleAccent ? stage.skin.accent : stage.skin.textMuted
                    font.family: stage.skin.monoFont
                    font.pixelSize: 11
                }
            }
            Rectangle {
                id: trailing
                readonly property bool tag: rowItem.entry.trailingRole === "liveTag"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: trailingText.implicitWidth + (tag ? 12 : 0)
                height: trailingText.implicitHeight + (tag ? 6 : 0)
                color: "transparent"
                radius: 3
                border.width: tag ? 1 : 0
                border.color: stage.skin.accent
                AppText {
                    id: trailingText
                    anchors.centerIn: parent
                    text: rowItem.entry.trailing
                    color: stage.roleColor(rowItem.entry.trailingRole)
                    font.family: stage.skin.monoFont
                    font.pixelSize: trailing.tag ? 10 : 13
                    font.weight: Font.Bold
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: stage.skin.divider
                visible: rowItem.index < deck.queue.count - 1
            }
        }
    }

    // A translucent near-black pill of one line.
    component TelemetryBadgePill: Rectangle {
        property string label: ""
        property bool showDot: false
        property color dotColor: stage.skin.live
        property color textColor: "#EAECEF"
        width: Math.min(implicitWidth, maxWidth)
        property real maxWidth: 260
        implicitWidth: pillRow.implicitWidth + 18
        height: 24
        radius: 12
        color: Qt.rgba(0.03, 0.03, 0.04, 0.72)
        Row {
            id: pillRow
            anchors.verticalCenter: parent.verticalCenter
            x: 9
            spacing: 6
            Rectangle {
                visible: parent.parent.showDot
                anchors.verticalCenter: parent.verticalCenter
                width: 7; height: 7; radius: 3.5
                color: parent.parent.dotColor
            }
            AppText {
                width: Math.min(implicitWidth, parent.parent.maxWidth - 30)
                text: parent.parent.label
                elide: Text.ElideRight
                maximumLineCount: 1
                color: parent.parent.textColor
                font.family: stage.skin.monoFont
                font.pixelSize: 11
                font.weight: Font.Bold
            }
        }
    }

    component BroadcastFallbackCard: Rectangle {
        property string icon: "film"
        property string label: ""
        property string title: ""
        property bool isLive: false
        color: stage.skin.backgroundDeep
        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 6
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: stage.iconName(parent.parent.icon)
                font.family: "Material Icons"
                font.pixelSize: 44
                color: parent.parent.isLive ? stage.skin.accent : stage.skin.textMuted
            }
            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: parent.parent.label
                elide: Text.ElideRight
                maximumLineCount: 1
                color: parent.parent.isLive ? stage.skin.accent : stage.skin.textMuted
                font.family: stage.skin.monoFont
                font.pixelSize: 12
                font.weight: Font.Bold
            }
            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: parent.parent.title
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                color: stage.skin.textPrimary
                font.family: stage.skin.displayFont
                font.pixelSize: 20
                font.weight: Font.Bold
            }
        }
    }

    // The monitor of the selected entry.
    component Monitor: Item {
        id: mon
        property var entry: ({})
        readonly property Item launch: launchAction
        readonly property Item details: entry.kind === "media" ? detailsAction : null
        objectName: "deck_broadcast_monitor"

        Item {
            id: preview
            x: 16
            y: 16
            width: parent.width - 32
            height: parent.height - 16 - info.height - actions.height - 16
            clip: true
            Rectangle {
                anchors.fill: parent
                color: stage.skin.backgroundDeep
            }
            Image {
                id: art
                objectName: "deck_preview_image"
                anchors.fill: parent
                source: mon.entry.artUrl || ""
                sourceSize: Qt.size(960, 540)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                visible: status === Image.Ready
            }
            BroadcastFallbackCard {
                objectName: "deck_fallback_card"
                anchors.fill: parent
                visible: art.status === Image.Error || art.status === Image.Null
                         || (mon.entry.live === true && art.status !== Image.Ready)
                icon: mon.entry.fallbackIcon || "film"
                label: mon.entry.fallbackLabel || ""
                title: mon.entry.fallbackTitle || ""
                isLive: mon.entry.live === true
            }
            TelemetryBadgePill {
                x: 10; y: 10
                label: mon.entry.badgeLeft || ""
                showDot: mon.entry.badgeDot === true
                maxWidth: preview.width / 2 - 16
            }
            TelemetryBadgePill {
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: 10
                label: mon.entry.badgeRight || ""
                textColor: stage.skin.rating
                maxWidth: preview.width / 2 - 16
            }
        }

        Item {
            id: info
            anchors.top: preview.bottom
            anchors.topMargin: 12
            x: 16
            width: parent.width - 32
            height: 58
            Column {
                anchors.left: parent.left
                anchors.right: score.left
                anchors.rightMargin: 12
                spacing: 4
                AppText {
                    objectName: "deck_monitor_title"
                    width: parent.width
                    text: mon.entry.title || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textPrimary
                    font.family: stage.skin.displayFont
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                AppText {
                    objectName: "deck_monitor_synopsis"
                    width: parent.width
                    text: mon.entry.synopsis || ""
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    color: stage.skin.textSecondary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 12
                }
            }
            Rectangle {
                id: score
                objectName: "deck_score_box"
                anchors.right: parent.right
                width: Math.max(64, scoreValue.implicitWidth + 20)
                height: 52
                radius: 4
                color: stage.skin.backgroundDeep
                border.width: 1
                border.color: stage.skin.divider
                Column {
                    anchors.centerIn: parent
                    AppText {
                        id: scoreValue
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: mon.entry.scoreValue || ""
                        color: stage.roleColor(mon.entry.scoreRole)
                        font.family: stage.skin.monoFont
                        font.pixelSize: 18
                        font.weight: Font.Bold
                    }
                    AppText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: mon.entry.scoreLabel || ""
                        color: stage.skin.textMuted
                        font.family: stage.skin.monoFont
                        font.pixelSize: 10
                    }
                }
            }
        }

        Item {
            id: actions
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            x: 16
            width: parent.width - 32
            height: 52
            Rectangle {
                width: parent.width
                height: 1
                color: stage.skin.divider
            }
            Row {
                y: 10
                spacing: 12
                TvFocusable {
                    id: launchAction
                    objectName: "deck_launch"
                    width: launchRow.implicitWidth + 28
                    height: 38
                    radius: stage.skin.controlRadius
                    showShadow: false
                    // The monitor's actions sit in the panel the queue already keeps in view;
                    // revealing them too scrolled the page back and forth on every side step.
                    revealOnFocus: false
                    action: () => stage.launchEntry(mon.entry)
                    arrowLeft: () => stage.focusSelectedQueueRow()
                    arrowUp: () => stage._back()
                    Accessible.name: "Launch Stream"
                    Rectangle { anchors.fill: parent; radius: launchAction.radius; color: stage.skin.accent }
                    Row {
                        id: launchRow
                        anchors.centerIn: parent
                        spacing: 6
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "play_arrow"
                            font.family: "Material Icons"
                            font.pixelSize: 20
                            color: stage.skin.onAccent
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Launch Stream"
                            color: stage.skin.onAccent
                            font.family: stage.skin.bodyFont
                            font.pixelSize: 14
                            font.weight: Font.Bold
                        }
                    }
                }
                TvFocusable {
                    id: detailsAction
                    objectName: "deck_details"
                    visible: mon.entry.kind === "media"
                    width: detailsText.implicitWidth + 28
                    height: 38
                    radius: stage.skin.controlRadius
                    showShadow: false
                    revealOnFocus: false
                    action: () => { if (stage.openDetail) stage.openDetail(mon.entry.payload) }
                    arrowUp: () => stage._back()
                    Accessible.name: "Details"
                    Rectangle {
                        anchors.fill: parent
                        radius: detailsAction.radius
                        color: "transparent"
                        border.width: 1
                        border.color: stage.skin.divider
                    }
                    AppText {
                        id: detailsText
                        anchors.centerIn: parent
                        text: "Details"
                        color: stage.skin.textPrimary
                        font.family: stage.skin.bodyFont
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
            }
            AppText {
                anchors.right: parent.right
                y: 20
                visible: mon.entry.isResume === true
                text: deck.texts.resume
                color: stage.skin.accent
                font.family: stage.skin.monoFont
                font.pixelSize: 12
                font.weight: Font.Bold
            }
        }
    }

    // A titled row of catalogue cards, its failure with a retry, or nothing.
    component CatalogRow: Column {
        id: catalog
        property string section: ""
        readonly property var items: HomeFeed.row(section)
        readonly property int count: items ? items.count : 0
        readonly property string title: HomeFeed.sectionTitle(section, AppTheme.locale)
        readonly property bool failed: count === 0 && HomeFeed.failedEmptySections.indexOf(section) >= 0
        readonly property ListView list: cards
        objectName: "deck_row_" + section
        width: page.width
        // Sized by its own state: `visible` also turns false while the home is hidden.
        visible: count > 0 || failed
        height: count > 0 || failed ? implicitHeight : 0

        MediaRowErrorState {
            width: catalog.width
            visible: catalog.failed
            height: catalog.failed ? implicitHeight : 0
            title: catalog.title
            message: deck.texts.failed
            leftInset: 32
            topInset: 8
            rightInset: 32
            bottomInset: 20
            titleFontSize: 15
            titleFontWeight: Font.Bold
            spacing: 8
            retry: () => { if (stage.retrySection) stage.retrySection(catalog.section) }
            buttonBuilder: Component {
                TvFocusable {
                    id: retryButton
                    property var retry: null
                    objectName: "deck_retry"
                    width: retryRow.implicitWidth + 28
                    height: 38
                    radius: stage.skin.controlRadius
                    action: () => { if (retryButton.retry) retryButton.retry() }
                    Accessible.name: deck.texts.retry
                    Rectangle {
                        anchors.fill: parent
                        radius: retryButton.radius
                        color: "transparent"
                        border.width: 1
                        border.color: stage.skin.accent
                    }
                    Row {
                        id: retryRow
                        anchors.centerIn: parent
                        spacing: 6
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "refresh"
                            font.family: "Material Icons"
                            font.pixelSize: 18
                            color: stage.skin.accent
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: deck.texts.retry
                            color: stage.skin.accent
                            font.family: stage.skin.bodyFont
                            font.pixelSize: 14
                            font.weight: Font.Bold
                        }
                    }
                }
            }
        }

        Item {
            visible: !catalog.failed
            width: catalog.width
            height: 40
            AppText {
                id: rowTitle
                x: 32
                anchors.verticalCenter: parent.verticalCenter
                text: catalog.title.toUpperCase()
                color: stage.skin.textPrimary
                font.family: stage.skin.monoFont
                font.pixelSize: 13
                font.weight: Font.Bold
                font.letterSpacing: 1
            }
            Rectangle {
                anchors.left: rowTitle.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                height: 1
                color: stage.skin.divider
            }
        }
        ListView {
            id: cards
            visible: !catalog.failed
            width: catalog.width
            height: catalog.failed ? 0 : 244
            orientation: ListView.Horizontal
            leftMargin: 32
            rightMargin: 32
            spacing: 14
            cacheBuffer: 300
            clip: false
            boundsBehavior: Flickable.StopAtBounds
            highlightFollowsCurrentItem: false
            keyNavigationEnabled: false
            model: catalog.items
            delegate: CatalogCard {
                row: catalog
            }
        }
    }

    component CatalogCard: TvFocusable {
        id: card
        required property int index
        required property var model
        property Item row: null
        readonly property var facts: deck.itemFacts(model.item)
        objectName: "deck_tv_card_" + model.itemKey + "_" + index
        width: 144
        height: 236
        radius: stage.skin.cardRadius
        showShadow: false
        revealItem: row
        action: () => { if (stage.openDetail) stage.openDetail(card.model.item) }
        arrowLeft: index === 0 ? () => stage._back() : null
        Accessible.name: facts.title

        Rectangle {
            anchors.fill: parent
            radius: card.radius
            color: stage.skin.surface
            border.width: 1
            border.color: stage.skin.divider
        }
        Item {
            id: posterArea
            x: 1; y: 1
            width: parent.width - 2
            height: parent.height - 2 - footer.height
            clip: true
            Rectangle { anchors.fill: parent; color: stage.skin.surfaceRaised }
            Image {
                id: poster
                anchors.fill: parent
                source: card.facts.posterUrl || ""
                sourceSize: Qt.size(288, 384)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                visible: status === Image.Ready
            }
            AppText {
                objectName: "deck_poster_fallback"
                anchors.fill: parent
                anchors.margins: 10
                visible: poster.status === Image.Error || poster.status === Image.Null
                text: card.facts.title
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 3
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: stage.skin.textSecondary
                font.family: stage.skin.bodyFont
                font.pixelSize: 13
            }
        }
        Column {
            id: footer
            anchors.bottom: parent.bottom
            x: 8
            width: parent.width - 16
            bottomPadding: 6
            topPadding: 6
            spacing: 2
            Rectangle { width: parent.width + 16; x: -8; height: 1; color: stage.skin.divider }
            AppText {
                width: parent.width
                text: card.facts.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: stage.skin.textPrimary
                font.family: stage.skin.bodyFont
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Item {
                width: parent.width
                height: 14
                AppText {
                    text: card.facts.year !== "" ? card.facts.year : card.facts.typeLabel
                    color: stage.skin.textMuted
                    font.family: stage.skin.monoFont
                    font.pixelSize: 10
                }
                AppText {
                    anchors.right: parent.right
                    visible: card.facts.rated === true
                    text: card.facts.rating
                    color: stage.skin.rating
                    font.family: stage.skin.monoFont
                    font.pixelSize: 10
                    font.weight: Font.Bold
                }
            }
        }
    }
}
