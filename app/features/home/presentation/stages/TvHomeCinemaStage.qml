import QtQuick
import App

// The cinema programme: a featured title presented large (framed still, meta line, copy, Watch
// and View Details), a programme rail of what to resume and what is on air, trending stills
// whose focus chooses the featured title, then editorial poster shelves. One vertical page.
// The featured title and the rail's rows live in CinemaStageModel.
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
    readonly property alias model: cinema
    readonly property alias page: page
    readonly property var featured: cinema.featured
    readonly property var view: cinema.featuredView
    readonly property Item watchButton: watchAction
    readonly property Item detailsButton: detailsAction
    // The spread that shows: beside the rail, or full width without one.
    readonly property Item featuredStill: cinema.showRail ? still : fullStill
    readonly property Item featuredCopy: cinema.showRail ? leftCopy : fullCopy

    CinemaStageModel {
        id: cinema
        feed: stage.feedState
        history: stage.historyItems
        liveEvents: stage.liveEvents
        recentChannels: stage.recentChannels
        locale: AppTheme.locale
    }

    function _back() { if (returnToSidebar) returnToSidebar() }
    function _open(item) { if (openDetail) openDetail(item) }
    function _openLive(entry) {
        if (entry.kind === "sports") { if (openSportsEvent) openSportsEvent(entry.payload) }
        else if (openIptvChannel) openIptvChannel(entry.payload)
    }

    // Focus on the spread or the rail shows the page from its top.
    function scrollToTopIfNeeded() {
        if (page.contentY > 0) TvFocus.scrollTo(page, "contentY", 0, 220)
    }

    Rectangle {
        anchors.fill: parent
        color: stage.skin.background
    }

    ZelvikTvBrandLockup {
        objectName: "cinema_brand"
        anchors.centerIn: parent
        visible: stage.featured === null
        markSize: 52
        wordmarkSize: 24
        vertical: true
        glow: true
        tagline: cinema.texts.tagline
    }

    Flickable {
        id: page
        anchors.fill: parent
        visible: stage.featured !== null
        contentWidth: width
        contentHeight: column.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: page.width

            // The featured spread, with the programme rail beside it when there is one.
            Item {
                id: spread
                width: page.width
                height: cinema.showRail ? Math.max(leftPane.height, rail.implicitHeight) + 48
                                        : fullSpread.height + 48

                Item {
                    id: leftPane
                    visible: cinema.showRail
                    x: 32
                    y: 24
                    width: (page.width - 64 - 1) * 62 / 100 - 24
                    height: still.height + 12 + copyRow.height
                    FramedStill {
                        id: still
                        width: parent.width
                    }
                    Item {
                        id: copyRow
                        anchors.top: still.bottom
                        anchors.topMargin: 12
                        width: parent.width
                        height: Math.max(leftCopy.height, heroSlotLeft.height)
                        FeaturedCopy {
                            id: leftCopy
                            anchors.bottom: parent.bottom
                            width: parent.width - heroSlotLeft.width - 16
                            titleSize: 28
                        }
                        Item {
                            id: heroSlotLeft
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            width: heroActions.implicitWidth
                            height: heroActions.implicitHeight
                        }
                    }
                }
                Rectangle {
                    visible: cinema.showRail
                    x: leftPane.x + leftPane.width + 24
                    y: 24
                    width: 1
                    height: spread.height - 48
                    color: stage.skin.divider
                }
                Rectangle {
                    id: rail
                    objectName: "cinema_rail"
                    visible: cinema.showRail
                    x: leftPane.x + leftPane.width + 25
                    y: 24
                    width: page.width - 32 - x
                    height: spread.height - 48
                    implicitHeight: railColumn.implicitHeight + 32
                    color: stage.skin.surface
                    Column {
                        id: railColumn
                        x: 16
                        y: 16
                        width: parent.width - 32
                        height: parent.height - 32
                        spacing: 0
                        ResumeSection { id: resumeSection }
                        Item {
                            visible: resumeSection.visible && onAirSection.visible
                            width: parent.width
                            height: visible ? Math.max(29, parent.height - resumeSection.height - onAirSection.height) : 0
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                height: 1
                                color: stage.skin.divider
                            }
                        }
                        OnAirSection { id: onAirSection }
                    }
                }

                Row {
                    id: fullSpread
                    visible: !cinema.showRail
                    x: 32
                    y: 24
                    spacing: 28
                    readonly property real unit: (page.width - 64 - 28) / 100
                    FramedStill {
                        id: fullStill
                        width: fullSpread.unit * 56
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Column {
                        width: fullSpread.unit * 44
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 18
                        FeaturedCopy {
                            id: fullCopy
                            width: parent.width
                            titleSize: 32
                        }
                        Item {
                            id: heroSlotFull
                            width: heroActions.implicitWidth
                            height: heroActions.implicitHeight
                        }
                    }
                }

                // Watch and View Details, placed in the slot of the spread that shows.
                Row {
                    id: heroActions
                    readonly property Item slot: cinema.showRail ? heroSlotLeft : heroSlotFull
                    // Follows the slot wherever the layout moves it.
                    readonly property point at: {
                        slot.x; slot.y; slot.width; slot.height; spread.width; spread.height
                        leftPane.height; fullSpread.height; fullSpread.y
                        return slot.mapToItem(spread, 0, 0)
                    }
                    x: at.x
                    y: at.y
                    spacing: 10
                    CinemaButton {
                        id: watchAction
                        objectName: "cinema_watch"
                        icon: "play_arrow"
                        text: cinema.texts.watch
                        filled: true
                        autofocus: true
                        revealOnFocus: false
                        action: () => stage._open(stage.featured)
                        arrowLeft: () => stage._back()
                        arrowUp: () => stage._back()
                        onFocusChange: focused => { if (focused) stage.scrollToTopIfNeeded() }
                    }
                    CinemaButton {
                        id: detailsAction
                        objectName: "cinema_view_details"
                        text: cinema.texts.viewDetails
                        revealOnFocus: false
                        action: () => stage._open(stage.featured)
                        arrowUp: () => stage._back()
                        onFocusChange: focused => { if (focused) stage.scrollToTopIfNeeded() }
                    }
                }
            }

            Rectangle { width: page.width; height: 1; color: stage.skin.divider }

            // Trending stills, or their retry strip.
            Column {
                id: stillsRow
                objectName: "cinema_stills"
                readonly property var items: HomeFeed.row("trending")
                readonly property bool failed: items.count === 0 && HomeFeed.failedEmptySections.indexOf("trending") >= 0
                visible: items.count > 0
                width: page.width
                topPadding: 20
                Item {
                    width: page.width
                    height: 24
                    AppText {
                        x: 32
                        text: "03 / " + cinema.texts.trendingNow.toUpperCase()
                        color: stage.skin.textPrimary
                        font.family: stage.skin.monoFont
                        font.pixelSize: 13
                        font.weight: Font.Bold
                        font.letterSpacing: 1
                    }
                    AppText {
                        anchors.right: parent.right
                        anchors.rightMargin: 32
                        text: [cinema.texts.movies, cinema.texts.tvShows, cinema.texts.anime].join(" · ").toUpperCase()
                        color: stage.skin.textMuted
                        font.family: stage.skin.monoFont
                        font.pixelSize: 11
                    }
                }
                Item { width: 1; height: 10 }
                ListView {
                    width: page.width
                    height: 178
                    orientation: ListView.Horizontal
                    leftMargin: 32
                    rightMargin: 32
                    spacing: 14
                    clip: false
                    cacheBuffer: 300
                    boundsBehavior: Flickable.StopAtBounds
                    keyNavigationEnabled: false
                    model: stillsRow.items
                    delegate: stillCard
                }
            }
            RetryStrip {
                shown: stillsRow.failed
                title: "03 / " + cinema.texts.trendingNow.toUpperCase()
                section: "trending"
            }

            Repeater {
                model: ["popularMovies", "popularTv", "asianDrama", "anime", "topRated"]
                delegate: Column {
                    id: shelf
                    required property string modelData
                    readonly property var items: HomeFeed.row(modelData)
                    readonly property string title: HomeFeed.sectionTitle(modelData, AppTheme.locale)
                    readonly property bool failed: items.count === 0
                                                   && HomeFeed.failedEmptySections.indexOf(modelData) >= 0
                    objectName: "cinema_shelf_" + modelData
                    width: page.width
                    Column {
                        visible: shelf.items.count > 0
                        width: page.width
                        topPadding: 22
                        AppText {
                            x: 32
                            text: shelf.title
                            elide: Text.ElideRight
                            color: stage.skin.textPrimary
                            font.family: stage.skin.displayFont
                            font.pixelSize: 22
                            font.weight: Font.Bold
                        }
                        Item { width: 1; height: 10 }
                        ListView {
                            width: page.width
                            height: 274
                            orientation: ListView.Horizontal
                            leftMargin: 32
                            rightMargin: 32
                            spacing: 14
                            clip: false
                            cacheBuffer: 300
                            boundsBehavior: Flickable.StopAtBounds
                            keyNavigationEnabled: false
                            model: shelf.items
                            delegate: TvFocusable {
                                id: posterCard
                                required property int index
                                required property var model
                                readonly property var facts: cinema.itemFacts(model.item)
                                objectName: "cinema_card_" + shelf.title + "_" + model.itemKey
                                width: 144
                                height: 260
                                radius: stage.skin.cardRadius
                                revealItem: shelf
                                action: () => stage._open(posterCard.model.item)
                                arrowLeft: index === 0 ? () => stage._back() : null
                                Accessible.name: facts.title
                                Rectangle {
                                    id: posterFrame
                                    width: 144
                                    height: 216
                                    radius: stage.skin.cardRadius
                                    color: stage.skin.surfaceRaised
                                    border.width: 1
                                    border.color: stage.skin.divider
                                    clip: true
                                    Image {
                                        id: posterImage
                                        anchors.fill: parent
                                        anchors.margins: 1
                                        source: posterCard.facts.shelfPosterUrl
                                        sourceSize: Qt.size(288, 432)
                                        fillMode: Image.PreserveAspectCrop
                                        asynchronous: true
                                    }
                                    AppText {
                                        anchors.fill: parent
                                        anchors.margins: 10
                                        visible: posterImage.status === Image.Error || posterCard.facts.shelfPosterUrl === ""
                                        text: posterCard.facts.title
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
                                AppText {
                                    y: 222
                                    width: parent.width
                                    text: posterCard.facts.title
                                    elide: Text.ElideRight
                                    color: stage.skin.textPrimary
                                    font.family: stage.skin.bodyFont
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                }
                                Row {
                                    y: 241
                                    spacing: 0
                                    AppText {
                                        text: posterCard.facts.year
                                        color: stage.skin.textMuted
                                        font.family: stage.skin.bodyFont
                                        font.pixelSize: 11
                                    }
                                    AppText {
                                        visible: posterCard.facts.year !== "" && posterCard.facts.rated
                                        text: " · "
                                        color: stage.skin.textMuted
                                        font.pixelSize: 11
                                    }
                                    AppText {
                                        visible: posterCard.facts.rated === true
                                        text: "★ " + posterCard.facts.rating
                                        color: stage.skin.rating
                                        font.family: stage.skin.bodyFont
                                        font.pixelSize: 11
                                    }
                                }
                            }
                        }
                    }
                    RetryStrip {
                        shown: shelf.failed
                        title: shelf.title
                        section: shelf.modelData
                    }
                }
            }
        }
    }

    Component {
        id: stillCard
        TvFocusable {
            id: card
            required property int index
            required property var model
            readonly property var facts: cinema.itemFacts(model.item)
            readonly property bool isFeatured: stage.view.key === model.itemKey
            objectName: "cinema_still_" + model.itemKey
            width: 224
            height: 170
            radius: stage.skin.cardRadius
            revealItem: stillsRow
            action: () => stage._open(card.model.item)
            arrowLeft: index === 0 ? () => stage._back() : null
            onFocusChange: focused => { if (focused) cinema.selectFeatured(card.model.item) }
            Accessible.name: facts.title
            Rectangle {
                width: 224
                height: 126
                radius: stage.skin.cardRadius
                color: stage.skin.surfaceRaised
                clip: true
                Image {
                    id: stillImage
                    anchors.fill: parent
                    source: card.facts.stillUrl
                    sourceSize: Qt.size(448, 252)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                AppText {
                    anchors.centerIn: parent
                    visible: stillImage.status === Image.Error
                    text: "movie"
                    font.family: "Material Icons"
                    font.pixelSize: 28
                    color: stage.skin.textMuted
                }
                Rectangle {
                    objectName: "cinema_still_border"
                    anchors.fill: parent
                    radius: parent.radius
                    color: "transparent"
                    border.width: card.isFeatured ? 2 : 1
                    border.color: card.isFeatured ? stage.skin.accent : stage.skin.divider
                }
            }
            Row {
                y: 134
                width: parent.width
                spacing: 8
                AppText {
                    width: Math.min(implicitWidth, parent.width - yearText.implicitWidth - 8)
                    text: card.facts.title
                    elide: Text.ElideRight
                    color: stage.skin.textPrimary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                AppText {
                    id: yearText
                    visible: card.facts.year !== ""
                    text: card.facts.year
                    color: stage.skin.textMuted
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 12
                }
            }
        }
    }

    // Cross-fades two faces: the one taking the new title fades in while the other fades out, so
    // mid-way both show. A change during a fade reuses the less visible face; the other fades
    // out from where it stands.
    component CrossFade: ParallelAnimation {
        id: fade
        property int duration: 220
        property Item first: null
        property Item second: null
        property Item front: first

        // Returns the face to fill with the new title, before the next frame.
        function swap() {
            stop()
            let incoming = front === first ? second : first
            if (incoming.opacity > front.opacity) incoming = front
            const outgoing = incoming === first ? second : first
            incoming.opacity = 0
            incoming.z = 1
            outgoing.z = 0
            fadeIn.target = incoming
            fadeIn.duration = duration
            fadeOut.target = outgoing
            fadeOut.duration = Math.round(duration * outgoing.opacity)
            front = incoming
            start()
            return incoming
        }
        // Shows a face at once (the first title, or one after none).
        function show(face) {
            stop()
            const other = face === first ? second : first
            face.opacity = 1
            other.opacity = 0
            front = face
        }

        NumberAnimation { id: fadeIn; property: "opacity"; to: 1 }
        NumberAnimation { id: fadeOut; property: "opacity"; to: 0 }
    }

    // A 16:9 frame with the featured still, cross-fading when the featured title changes.
    component FramedStill: Rectangle {
        id: frame
        readonly property string key: stage.view.key || ""
        readonly property Image front: fade.front
        readonly property bool fading: fade.running
        readonly property var faces: [imageA, imageB]
        property string shownKey: ""
        height: width * 9 / 16
        radius: stage.skin.cardRadius
        color: stage.skin.surfaceRaised
        border.width: 1
        border.color: stage.skin.divider
        clip: true
        // The same title (again, or with new facts) updates in place; another one cross-fades.
        function _present() {
            if (key === shownKey) {
                front.source = stage.view.stillUrl || ""
                return
            }
            const face = shownKey === "" || key === "" ? front : fade.swap()
            face.source = stage.view.stillUrl || ""
            face.objectName = "still_" + key
            if (shownKey === "" || key === "") fade.show(face)
            shownKey = key
        }
        onKeyChanged: _present()
        Component.onCompleted: _present()
        readonly property var view: stage.view
        onViewChanged: if ((view.key || "") === shownKey) _present()
        StillFace { id: imageA }
        StillFace { id: imageB; opacity: 0 }
        CrossFade { id: fade; duration: 220; first: imageA; second: imageB }
        AppText {
            z: 2
            anchors.centerIn: parent
            visible: frame.front.status === Image.Error
            text: "movie"
            font.family: "Material Icons"
            font.pixelSize: 40
            color: stage.skin.textMuted
        }
        Rectangle {
            objectName: "cinema_featured_badge"
            z: 2
            x: 10
            y: 10
            width: badgeText.implicitWidth + 16
            height: 24
            radius: 4
            color: Qt.rgba(Qt.color(stage.skin.background).r, Qt.color(stage.skin.background).g,
                           Qt.color(stage.skin.background).b, 0.92)
            border.width: 1
            border.color: stage.skin.divider
            AppText {
                id: badgeText
                anchors.centerIn: parent
                text: cinema.texts.featuredScreening.toUpperCase()
                color: stage.skin.rating
                font.family: stage.skin.monoFont
                font.pixelSize: 11
                font.weight: Font.Bold
                font.letterSpacing: 1
            }
        }
    }

    component StillFace: Image {
        anchors.fill: parent
        anchors.margins: 1
        fillMode: Image.PreserveAspectCrop
        verticalAlignment: Image.AlignTop
        sourceSize.width: 960
        asynchronous: true
    }

    // The featured title's meta line, title and overview, cross-fading when the title changes.
    component FeaturedCopy: Item {
        id: copy
        property real titleSize: 28
        readonly property string key: stage.view.key || ""
        readonly property Item front: fade.front
        readonly property bool fading: fade.running
        readonly property var faces: [copyA, copyB]
        property string shownKey: ""
        // Both faces take room while they cross; the larger one sets the height.
        implicitHeight: fade.running ? Math.max(copyA.implicitHeight, copyB.implicitHeight)
                                     : fade.front.implicitHeight
        height: implicitHeight
        function _present() {
            if (key === shownKey) {
                front.shown = stage.view
                return
            }
            const face = shownKey === "" || key === "" ? front : fade.swap()
            face.shown = stage.view
            if (shownKey === "" || key === "") fade.show(face)
            shownKey = key
        }
        onKeyChanged: _present()
        Component.onCompleted: _present()
        readonly property var view: stage.view
        onViewChanged: if ((view.key || "") === shownKey) _present()
        CopyFace {
            id: copyA
            y: (copy.height - implicitHeight) / 2
            width: copy.width
            titleSize: copy.titleSize
            current: fade.front === copyA
        }
        CopyFace {
            id: copyB
            y: (copy.height - implicitHeight) / 2
            width: copy.width
            titleSize: copy.titleSize
            current: fade.front === copyB
            opacity: 0
        }
        CrossFade { id: fade; duration: 180; first: copyA; second: copyB }
    }

    component CopyFace: Column {
        id: face
        property var shown: ({})
        property real titleSize: 28
        property bool current: false
        objectName: "copy_" + (shown.key || "")
        spacing: 6
        Row {
            width: parent.width
            AppText {
                width: Math.min(implicitWidth, face.width - ratingText.implicitWidth)
                text: face.shown.meta || ""
                elide: Text.ElideRight
                color: stage.skin.textSecondary
                font.family: stage.skin.monoFont
                font.pixelSize: 12
                font.letterSpacing: 1
            }
            AppText {
                id: ratingText
                visible: face.shown.rated === true
                text: " · ★ " + (face.shown.rating || "")
                color: stage.skin.rating
                font.family: stage.skin.monoFont
                font.pixelSize: 12
            }
        }
        AppText {
            // Only the current title answers to this name; the outgoing one is on its way out.
            objectName: face.current ? "cinema_featured_title" : ""
            width: parent.width
            text: face.shown.title || ""
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: stage.skin.textPrimary
            font.family: stage.skin.displayFont
            font.pixelSize: face.titleSize
            font.weight: Font.Bold
        }
        AppText {
            width: parent.width
            visible: text !== ""
            text: face.shown.overview || ""
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: stage.skin.textSecondary
            font.family: stage.skin.bodyFont
            font.pixelSize: 14
        }
    }

    component ResumeSection: Column {
        id: resumeCol
        readonly property var entry: cinema.resume
        visible: entry.title !== undefined
        width: parent ? parent.width : 0
        spacing: 10
        AppText {
            text: "01 / " + cinema.texts.continueWatching.toUpperCase()
            color: stage.skin.textMuted
            font.family: stage.skin.monoFont
            font.pixelSize: 12
            font.weight: Font.Bold
            font.letterSpacing: 1
        }
        TvFocusable {
            id: resumeCard
            objectName: "cinema_resume"
            width: parent.width
            height: 68
            radius: stage.skin.cardRadius
            revealOnFocus: false
            action: () => stage._open(resumeCol.entry.payload)
            arrowUp: () => stage._back()
            onFocusChange: focused => { if (focused) stage.scrollToTopIfNeeded() }
            Accessible.name: resumeCol.entry.title || ""
            Rectangle {
                anchors.fill: parent
                radius: resumeCard.radius
                color: stage.skin.background
                border.width: 1
                border.color: stage.skin.divider
            }
            Rectangle {
                id: thumb
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 72
                height: 44
                color: stage.skin.surfaceRaised
                clip: true
                Image {
                    anchors.fill: parent
                    source: resumeCol.entry.stillUrl || ""
                    sourceSize.width: 200
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
            }
            Column {
                anchors.left: thumb.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                AppText {
                    width: parent.width
                    text: resumeCol.entry.title || ""
                    elide: Text.ElideRight
                    color: stage.skin.textPrimary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                AppText {
                    width: parent.width
                    text: resumeCol.entry.meta || ""
                    elide: Text.ElideRight
                    color: stage.skin.textMuted
                    font.family: stage.skin.monoFont
                    font.pixelSize: 11
                }
                Rectangle {
                    objectName: "cinema_resume_progress"
                    visible: (resumeCol.entry.progress || -1) >= 0
                    width: parent.width
                    height: 3
                    color: stage.skin.surfaceRaised
                    Rectangle {
                        width: parent.width * Math.max(0, resumeCol.entry.progress || 0)
                        height: 3
                        color: stage.skin.accent
                    }
                }
            }
        }
    }

    component OnAirSection: Column {
        visible: cinema.onAir.count > 0
        width: parent ? parent.width : 0
        Item {
            width: parent.width
            height: 20
            AppText {
                text: "02 / " + cinema.texts.onAirNow.toUpperCase()
                color: stage.skin.textMuted
                font.family: stage.skin.monoFont
                font.pixelSize: 12
                font.weight: Font.Bold
                font.letterSpacing: 1
            }
            Row {
                anchors.right: parent.right
                spacing: 6
                LivePulseDot {
                    anchors.verticalCenter: parent.verticalCenter
                    color: stage.skin.live
                    size: 7
                }
                AppText {
                    text: cinema.texts.live
                    color: stage.skin.accent
                    font.family: stage.skin.monoFont
                    font.pixelSize: 12
                    font.weight: Font.Bold
                }
            }
        }
        Item { width: 1; height: 8 }
        Repeater {
            model: cinema.onAir
            delegate: TvFocusable {
                id: onAirRow
                required property int index
                required property string key
                required property var entry
                objectName: "cinema_onair_" + key
                width: parent ? parent.width : 0
                height: 40
                radius: stage.skin.cardRadius
                revealOnFocus: false
                action: () => stage._openLive(onAirRow.entry)
                arrowUp: entry.top ? () => stage._back() : null
                onFocusChange: focused => { if (focused) stage.scrollToTopIfNeeded() }
                Accessible.name: entry.name
                Row {
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 12
                    spacing: 0
                    LivePulseDot {
                        visible: onAirRow.entry.kind === "sports"
                        anchors.verticalCenter: parent.verticalCenter
                        color: stage.skin.accent
                        size: 6
                    }
                    Item { width: onAirRow.entry.kind === "sports" ? 8 : 0; height: 1 }
                    AppText {
                        width: parent.width - label.implicitWidth - 10 - (onAirRow.entry.kind === "sports" ? 14 : 0)
                        anchors.verticalCenter: parent.verticalCenter
                        text: onAirRow.entry.name
                        elide: Text.ElideRight
                        color: stage.skin.textPrimary
                        font.family: stage.skin.bodyFont
                        font.pixelSize: 14
                    }
                    Item { width: 10; height: 1 }
                    AppText {
                        id: label
                        anchors.verticalCenter: parent.verticalCenter
                        text: onAirRow.entry.label
                        color: onAirRow.entry.kind === "sports" ? stage.skin.rating : stage.skin.textMuted
                        font.family: stage.skin.monoFont
                        font.pixelSize: 11
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    visible: onAirRow.index < cinema.onAir.count - 1
                    width: parent.width
                    height: 1
                    color: stage.skin.divider
                }
            }
        }
    }

    // A live dot pulsing between 45 % and 100 %; steady while the platform disables animations.
    component LivePulseDot: Rectangle {
        id: dot
        objectName: "cinema_pulse_dot"
        property int size: 7
        // Read again whenever the theme or the language changes.
        readonly property bool still: { AppTheme.skin; AppTheme.locale; return ReducedMotion.disableAnimations() }
        property real pulse: 1
        width: size
        height: size
        radius: size / 2
        opacity: 0.45 + 0.55 * pulse
        SequentialAnimation on pulse {
            running: !dot.still
            loops: Animation.Infinite
            NumberAnimation { from: 0; to: 1; duration: 1100 }
            NumberAnimation { from: 1; to: 0; duration: 1100 }
        }
        onStillChanged: if (still) pulse = 1
    }

    component RetryStrip: Item {
        id: strip
        property string title: ""
        property string section: ""
        // Sized by `shown`, not `visible`, which also turns false while the home is hidden.
        property bool shown: false
        objectName: "cinema_retry_" + section
        visible: shown
        width: page.width
        height: shown ? 84 : 0
        Column {
            x: 32
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            AppText {
                text: strip.title
                color: stage.skin.textPrimary
                font.family: stage.skin.displayFont
                font.pixelSize: 18
                font.weight: Font.Bold
            }
            AppText {
                text: cinema.texts.failed
                color: stage.skin.textSecondary
                font.family: stage.skin.bodyFont
                font.pixelSize: 14
            }
        }
        CinemaButton {
            anchors.right: parent.right
            anchors.rightMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            objectName: "cinema_retry_button"
            icon: "refresh"
            text: cinema.texts.retry
            action: () => { if (stage.retrySection) stage.retrySection(strip.section) }
        }
    }

    component CinemaButton: TvFocusable {
        id: button
        property string icon: ""
        property string text: ""
        property bool filled: false
        width: buttonRow.implicitWidth + 32
        height: 44
        radius: stage.skin.controlRadius
        Accessible.name: text
        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: button.filled ? stage.skin.accent : stage.skin.surface
            border.width: button.filled ? 0 : 1
            border.color: stage.skin.divider
        }
        Row {
            id: buttonRow
            anchors.centerIn: parent
            spacing: 8
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.icon !== ""
                text: button.icon
                font.family: "Material Icons"
                font.pixelSize: 20
                color: button.filled ? stage.skin.onAccent : stage.skin.textPrimary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: button.filled ? stage.skin.onAccent : stage.skin.textPrimary
                font.family: stage.skin.bodyFont
                font.pixelSize: 15
                font.weight: Font.Bold
            }
        }
    }
}
