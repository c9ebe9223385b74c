import QtQuick
import App

// The home hub: the home feed as the classic layout (billboard and rows) or as the stage of the
// theme preset, a branded loading screen until there is something to show, and an error screen
// with a retry when the whole feed failed. It owns how every home layout leaves the home: open a
// title, a live event or an IPTV channel.
//
// A stage is the App type named by the preset (TvHomeCinemaStage, TvHomeDeckStage,
// TvHomeAmbientStage, TvHomeKineticStage), made with: feedState (HomeFeed), historyItems (the
// history row model), liveEvents, recentChannels, openDetail(item), returnToSidebar(),
// openSportsEvent(event), openIptvChannel(channel) and retrySection(name) (a promise that settles
// once the retry has). Until its type exists a preset shows an empty page.
FocusScope {
    id: home

    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property var texts: HomeFeed.texts(AppTheme.locale)
    readonly property int preset: SettingsProvider.uiTheme
    readonly property bool classic: preset === 0
    readonly property bool showLoading: HomeFeed.isLoading && !HomeFeed.hasContent
    readonly property bool showError: !HomeFeed.isLoading && HomeFeed.hasError && !HomeFeed.hasContent
    readonly property string layout: showLoading ? "loading" : showError ? "error" : classic ? "classic" : "stage"
    readonly property Item content: layoutLoader.item

    // Live events are fetched only while a stage shows.
    Binding {
        target: HomeFeed
        property: "liveSportsWatched"
        value: home.layout === "stage"
    }

    Rectangle {
        anchors.fill: parent
        color: home.skin.background
    }

    // Home is never popped: back goes to the navigation.
    PopGuard {
        canPop: false
        onPopRefused: home._returnToSidebar()
    }

    // An arrow moves between the home's own controls. One with nowhere to go inside the home,
    // and every repeat, is left to the shell, which handles the edges (and Back) for every hub.
    Keys.onPressed: event => {
        event.accepted = false
        if (event.isAutoRepeat) return
        if (content && content.buildAllRows) content.buildAllRows()
        const next = TvFocus.nextInDirection(home, Routes.activeFocusItem(home), event.key)
        if (!next) return
        next.forceActiveFocus(Qt.TabFocusReason)
        event.accepted = true
    }

    // Focus that enters the home (the shell moving into the hub) lands on a control: the
    // billboard's Play, else the first control of what shows; never on the layout itself, where
    // no arrow could leave it.
    onActiveFocusChanged: if (activeFocus) Qt.callLater(_settleFocus)
    function _settleFocus() {
        const focused = Routes.activeFocusItem(home)
        if (!focused || !TvFocus.isWithin(focused, home) || focused.activeFocusOnTab || !content) return
        const play = content.billboard ? content.billboard.playButton : null
        const target = play && play.visible && play.enabled ? play : TvFocus.firstFocusableIn(content)
        if (target) target.forceActiveFocus(Qt.TabFocusReason)
    }

    function _returnToSidebar() {
        if (returnToSidebar) returnToSidebar()
    }

    function _push(type, properties) {
        const component = HomeFeed.screenComponent(type)
        const navigator = Routes.navigatorOf(home)
        if (!component || !navigator) {
            console.warn("[home] cannot open", type)
            return null
        }
        return navigator.pushPage(component, properties)
    }

    function openDetail(item) { return _push("TvDetailScreen", { item: item }) }

    // A finished event opens the sports page; a live one plays (or tells that nothing can).
    function openSportsEvent(event) {
        if (!event) return
        if (!event.isLive) {
            _push("TvSportsScreen", { autofocusFirst: true, returnToSidebar: null })
            return
        }
        HomeFeed.launchSportsEvent(home, event, texts.noStreams)
    }

    function openIptvChannel(channel) {
        if (channel) HomeFeed.launchIptvChannel(home, channel, texts.noStreams)
    }

    function retrySection(name) {
        return new Promise(resolve => HomeFeed.retrySection(name, resolve))
    }

    Loader {
        id: layoutLoader
        anchors.fill: parent
        focus: true
        sourceComponent: home.layout === "loading" ? loadingScreen
                       : home.layout === "error" ? errorScreen
                       : home.layout === "classic" ? classicLayout : stageLayout
    }

    Component {
        id: loadingScreen
        Item {
            objectName: "homeLoading"
            Column {
                anchors.centerIn: parent
                spacing: 20
                ZelvikTvBrandLockup {
                    anchors.horizontalCenter: parent.horizontalCenter
                    markSize: 56
                    wordmarkSize: 24
                    vertical: true
                    glow: true
                    tagline: home.texts.tagline
                }
                Spinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 28
                    lineWidth: 2.5
                    color: home.skin.accent
                }
            }
        }
    }

    Component {
        id: errorScreen
        FocusScope {
            objectName: "homeError"
            readonly property Item retryButton: retry
            Column {
                anchors.centerIn: parent
                spacing: 16
                AppText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: home.texts.rowFailure
                    color: home.skin.textSecondary
                    font.family: home.skin.bodyFont
                    font.pixelSize: 18
                }
                HomeRetryButton {
                    id: retry
                    objectName: "homeErrorRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: home.texts.retry
                    textColor: "white"
                    retry: () => HomeFeed.loadHomeData()
                    arrowLeft: () => home._returnToSidebar()
                }
            }
        }
    }

    Component {
        id: classicLayout
        Flickable {
            id: page
            objectName: "homeClassic"
            readonly property Item billboard: hero
            readonly property Column rows: column
            contentWidth: width
            contentHeight: column.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            // The first frame makes only the cards of the rows in view, not the hundred below
            // the fold: the other rows get theirs one a frame after it, any row at once when it
            // comes into view, and all of them before an arrow's search for the next control.
            property int builtRows: 0
            readonly property bool allRowsBuilt: builtRows >= sections.count
            // The rows' places are known once the window has laid them out, by the first frame.
            // Before it only the first row that shows can be in view (the page is at its top),
            // and it is taken as such unless even the least height of what is above it (the
            // billboard, the lists of the rows above) already fills the screen.
            property bool placed: false
            readonly property bool firstRowMayShow: height - hero.height - 16
                                                    - (historyRow.visible ? historyRow.list.height : 0)
                                                    - (anilistRow.visible ? anilistRow.list.height : 0) > 0
            readonly property int firstShownRow: {
                for (let i = 0; i < sections.count; ++i)
                    if (sections.itemAt(i) && sections.itemAt(i).visible) return i
                return sections.count
            }
            Connections {
                target: page.Window.window
                enabled: !page.allRowsBuilt
                function onFrameSwapped() {
                    page.placed = true
                    page.builtRows += 1
                }
            }
            function buildAllRows() {
                if (allRowsBuilt) return
                builtRows = sections.count
                for (let i = 0; i < sections.count; ++i) sections.itemAt(i).list.forceLayout()
            }
            function inView(row) {
                return row.y < contentY + height && row.y + row.height > contentY
            }

            function rowOf(name) {
                for (let i = 0; i < sections.count; ++i)
                    if (sections.itemAt(i).section === name) return sections.itemAt(i)
                return null
            }

            Column {
                id: column
                width: page.width

                TvHeroBillboard {
                    id: hero
                    objectName: "homeBillboard"
                    readonly property var shown: HomeFeed.billboardItem
                                                 || (HomeFeed.row("trending").count > 0 ? HomeFeed.row("trending").get(0) : null)
                    item: shown
                    isInMyList: shown ? HomeFeed.favoriteKeys.indexOf(HomeFeed.itemKey(shown)) >= 0 : false
                    play: () => home.openDetail(hero.shown)
                    moreInfo: () => home.openDetail(hero.shown)
                    toggleMyList: () => HomeFeed.toggleMyList(hero.shown)
                    arrowLeft: () => home._returnToSidebar()
                    autofocus: true
                }
                TvContinueWatchingRow {
                    id: historyRow
                    objectName: "homeHistoryRow"
                    title: home.texts.continueWatching
                    model: HomeFeed.historyRow
                    itemTap: item => home.openDetail(item)
                    itemFocus: item => HomeFeed.setBillboardItem(item)
                    returnToSidebar: () => home._returnToSidebar()
                }
                TvMovieRow {
                    id: anilistRow
                    objectName: "homeAnilistRow"
                    title: home.texts.anilistWatching
                    model: HomeFeed.anilistRow
                    itemTap: item => home.openDetail(item)
                    itemFocus: item => HomeFeed.setBillboardItem(item)
                    returnToSidebar: () => home._returnToSidebar()
                }
                Item { width: 1; height: 16 }
                Repeater {
                    id: sections
                    model: ["trending", "top10", "popularMovies", "topRated", "popularTv", "asianDrama",
                            "actionMovies", "sciFiMovies", "comedyMovies", "anime"]
                    delegate: TvMovieRow {
                        id: sectionRow
                        required property string modelData
                        required property int index
                        readonly property string section: modelData
                        readonly property bool top10: modelData === "top10"
                        objectName: "homeRow_" + modelData
                        title: top10 ? home.texts.top10Today : HomeFeed.sectionTitle(modelData, AppTheme.locale)
                        model: HomeFeed.row(modelData)
                        cardsMade: index < page.builtRows
                                   || (page.placed ? page.inView(sectionRow) : index <= page.firstShownRow && page.firstRowMayShow)
                        isTop10: top10
                        errorText: !top10 && HomeFeed.failedEmptySections.indexOf(modelData) >= 0
                                   ? home.texts.rowFailure : ""
                        retry: () => HomeFeed.retrySection(modelData)
                        retryText: home.texts.retry
                        itemTap: item => home.openDetail(item)
                        itemFocus: item => HomeFeed.setBillboardItem(item)
                        returnToSidebar: () => home._returnToSidebar()
                    }
                }
                Item { width: 1; height: 64 }
            }
        }
    }

    Component {
        id: stageLayout
        FocusScope {
            id: stageHolder
            objectName: "homeStage"
            property Item stage: null
            readonly property string type: ["", "TvHomeCinemaStage", "TvHomeDeckStage", "TvHomeAmbientStage",
                                            "TvHomeKineticStage"][home.preset] || ""
            function build() {
                if (stage) stage.destroy()
                stage = null
                const component = type ? HomeFeed.screenComponent(type) : null
                if (!component) return
                stage = component.createObject(stageHolder, {
                    feedState: HomeFeed,
                    historyItems: HomeFeed.historyRow,
                    liveEvents: HomeFeed.liveEvents,
                    recentChannels: HomeFeed.recentChannels,
                    openDetail: item => home.openDetail(item),
                    returnToSidebar: () => home._returnToSidebar(),
                    openSportsEvent: event => home.openSportsEvent(event),
                    openIptvChannel: channel => home.openIptvChannel(channel),
                    retrySection: name => home.retrySection(name),
                    focus: true
                })
                if (!stage) return
                // A binding handed to createObject for a var property is kept as a plain function.
                stage.liveEvents = Qt.binding(() => HomeFeed.liveEvents)
                stage.recentChannels = Qt.binding(() => HomeFeed.recentChannels)
                stage.anchors.fill = stageHolder
            }
            onTypeChanged: build()
            Component.onCompleted: build()
        }
    }
}
