import QtQuick
import QtQuick.Window
import QtTest
import App

// The sports page driven by remote keys over the edge stand-in's feed: league row, badges, the
// grid's columns and edges, autofocus, opening events, the error view and Back.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: stack
        Navigator {
            width: 1280
            height: 720
            focus: true
            // Stands in for the shell's content: arrows no control takes move focus within it,
            // and an edge returns to the navigation.
            initialItem: FocusScope {
                id: area
                focus: true
                Keys.onPressed: event => {
                    const key = event.key
                    if (key !== Qt.Key_Left && key !== Qt.Key_Right && key !== Qt.Key_Up && key !== Qt.Key_Down) return
                    event.accepted = true
                    const focused = Routes.activeFocusItem(area)
                    const next = focused ? TvFocus.nextInDirection(area, focused, key) : null
                    if (next) next.forceActiveFocus(Qt.TabFocusReason)
                    else root.returns++
                }
            }
        }
    }
    Component {
        id: sportsPage
        TvSportsScreen {}
    }

    TestCase {
        name: "Sports"
        when: windowShown
        visible: true

        property var nav: null
        property var screen: null

        // A feed event; `url` "" makes a live event without a playable stream.
        function ev(id, league, isLive, at, url) {
            return { id: id, name: "Match " + id, category: "basketball", league: league, matchTimestamp: at || 0,
                     streamKey: "k", boards: [],
                     sources: [{ quality: "HD", live: isLive,
                                 url: url === undefined ? "https://a.example/" + id + ".m3u8" : url }] }
        }
        function feed(events) { live.setSportsFeed(JSON.stringify(events)) }

        // The page inside the content stand-in, after a load of the current feed.
        function open(properties) {
            root.returns = 0
            screen = createTemporaryObject(sportsPage, nav.currentItem, Object.assign({
                width: 1280, height: 720, returnToSidebar: () => root.returns++ }, properties || {}))
            if (screen.focus) nav.currentItem.forceActiveFocus()  // as the shell activates its content
            tryVerify(() => !screen.sports.isLoading, 30000)
            screen.sports.refresh()  // the service keeps the feed for a minute
            tryVerify(() => !screen.sports.isLoading, 30000)
            return screen
        }
        function card(index) {
            screen.grid.positionViewAtIndex(index, GridView.Contain)
            return findChild(screen.grid, "sports_card_" + index)
        }
        function named(item, name) {
            if (!item) return null
            if (item.objectName === name) return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = named(children[i], name)
                if (found) return found
            }
            return null
        }
        function shoot(name) {
            if (!screenshotDir) return
            wait(300)
            grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }

        function init() {
            AppTheme.locale = "en"
            live.clearLaunches()
            live.playerPage = Qt.resolvedUrl("RecordedPlayer.qml")
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
        }

        function test_leagueRowIsTrimmedSortedAndNbaFirst() {
            feed([ev("a", "Premier League", true), ev("b", " NBA ", true), ev("c", "atp", false),
                  ev("d", "Bundesliga", false), ev("e", "", false)])
            open()
            const labels = []
            for (let i = 0; ; ++i) {
                const chip = findChild(screen, "sports_league_" + i)
                if (!chip) break
                labels.push(chip.label)
            }
            compare(labels, ["All", "NBA", "atp", "Bundesliga", "Premier League"])
            compare(screen.sports.events.count, 5)

            findChild(screen, "sports_league_1").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(screen.sports.selectedLeague, "NBA")
            compare(screen.sports.events.count, 1)
            screen.sports.selectLeague("atp")
            findChild(screen, "sports_live_only").forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(screen.sports.liveOnly)
            compare(screen.sports.events.count, 0)
            verify(findChild(screen, "sports_empty").visible, "live only with no live event in the league")
        }

        function test_badgesKickoffAndScreenshots() {
            live.nowMs = live.localMs(2026, 3, 14, 12, 0)
            const now = live.nowMs / 1000
            feed([ev("Harbour Hawks vs Delta Rays", "NBA", true, now + 7200),
                  ev("Lakeside FC vs Northern United", "Premier League", false, now + 30),
                  ev("Summit Open Final", "ATP", false, now + 3 * 3600),
                  ev("Grand Prix Qualifying", "F1", false, now - 600),
                  ev("River Derby", "", false, 0)])
            open()
            const liveCard = card(0)
            verify(named(liveCard, "live_badge").visible)
            verify(!named(liveCard, "kickoff_badge").visible, "a live event shows no kickoff")
            // Live first, then by kickoff; no kickoff last.
            compare(card(1).kickoff, "Started")
            compare(card(2).kickoff, "In 0m")
            compare(card(3).kickoff, "Today 15:00")
            verify(!named(card(4), "kickoff_badge").visible)
            shoot("sports-badges")
            AppTheme.locale = "vi"
            shoot("sports-vi")
        }

        function test_threeColumnsAt1000AndRowStartsReturn() {
            const events = []
            for (let i = 0; i < 8; ++i) events.push(ev("e" + i, "NBA", true))
            feed(events)
            open({ width: 1000 })
            compare(screen.columns, 3)
            card(3).forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1, "a row's first card returns to the navigation")
            card(1).forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(card(0).activeFocus)
            compare(root.returns, 1)
            findChild(screen, "sports_category_basketball").forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 2, "the first category chip returns")
            findChild(screen, "sports_category_cricket").forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(findChild(screen, "sports_category_cricket").activeFocus, "right on the last chip is held")
        }

        function test_autofocusOnlyWhenAsked() {
            feed([ev("a", "NBA", true)])
            open({ autofocusFirst: false })
            const focused = Routes.activeFocusItem(root)
            verify(!focused || !TvFocus.isWithin(focused, screen), "inside a hub nothing takes focus")
            open({ autofocusFirst: true, focus: true })
            verify(findChild(screen, "sports_category_basketball").activeFocus)
        }

        function test_openingEvents() {
            feed([ev("a", "NBA", true), ev("b", "NBA", false, 0), ev("c", "NBA", true, 0, "")])
            open()
            card(1).forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(live.launches().length, 0, "an event that is not live ignores activation")

            card(2).forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(live.launches().length, 0)
            const bar = named(root.Window.window.contentItem, "SnackBar")
            verify(bar && bar.visible)
            compare(bar.parent.text, "No streams available")
            compare(nav.depth, 1)

            card(0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            const launches = live.launches()
            compare(launches.length, 1)
            compare(launches[0].title, "Match a")
            compare(launches[0].subtitle, "NBA")
            compare(launches[0].mediaType, "sports")
            compare(launches[0].sources.length, 1)
            tryCompare(nav, "depth", 2, 30000)
            keyClick(Qt.Key_Escape)
            tryCompare(nav, "depth", 1, 30000)
        }

        function test_failureShowsErrorAndRefreshShowsProgress() {
            feed([ev("a", "NBA", true)])
            open()
            live.failNext("sports", 200, "{\"events\":[]}", 1)
            screen.sports.refresh()
            tryVerify(() => !screen.sports.isLoading, 30000)
            const error = findChild(screen, "sports_error")
            verify(error.visible)
            compare(error.message, "Playable streams feed: expected JSON array")
            compare(screen.grid.count, 0)
            screen.sports.toggleLiveOnly()
            verify(!error.visible, "a later change clears the error")
            compare(screen.grid.count, 1, "the events of the last good load stay")

            live.delay("sports", 400)
            findChild(screen, "sports_refresh").forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(findChild(screen, "sports_loading").visible)
            compare(screen.grid.count, 0, "the progress indicator replaces the grid")
            tryVerify(() => !screen.sports.isLoading, 30000)
            compare(screen.grid.count, 1)
            live.delay("sports", 0)
        }

        function test_backReturnsOrPops() {
            feed([ev("a", "NBA", true)])
            // Pushed by home: no way back to the navigation, so Back pops.
            nav.pushPage(sportsPage, { autofocusFirst: true })
            tryCompare(nav, "depth", 2, 30000)
            keyClick(Qt.Key_Escape)
            tryCompare(nav, "depth", 1, 30000)
            // A shell page refuses and returns to the navigation.
            root.returns = 0
            nav.pushPage(sportsPage, { autofocusFirst: true, returnToSidebar: () => root.returns++ })
            tryCompare(nav, "depth", 2, 30000)
            wait(450)  // the back gate takes one back press per 400 ms
            keyClick(Qt.Key_Escape)
            compare(root.returns, 1)
            compare(nav.depth, 2)
            nav.popPage(null)
        }
    }
}
