import QtQuick
import QtQuick.Window
import QtTest
import App

// The home screen over scripted sections: loading, error and retry; the billboard, rows and
// focus through merges; a failed row; the continue-watching bars. One feed serves the whole file,
// so the cases run in order.
TestCase {
    id: test
    name: "Home"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    property int returns: 0
    readonly property var sectionNames: ["trending", "popularMovies", "topRated", "nowPlaying", "popularTv",
                                         "actionMovies", "sciFiMovies", "comedyMovies", "anime", "asianDrama"]

    Component {
        id: homeComponent
        TvHomeScreen {
            width: 1280
            height: 720
            returnToSidebar: () => test.returns++
        }
    }

    Component {
        id: navigatorComponent
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: Item {}
        }
    }

    // Artwork (and the placeholder of a missing poster) from the TMDB stand-in, never the network.
    function initTestCase() { harness.serveImages() }

    // The rows below the fold get their cards in the frames after the first one.
    function makeHome() {
        const home = createTemporaryObject(homeComponent, test)
        home.forceActiveFocus()
        if (home.layout === "classic") tryVerify(() => home.content.allRowsBuilt, 30000, "every row has its cards")
        return home
    }

    function test_1_loadingThenErrorThenRetry() {
        const home = makeHome()
        compare(home.layout, "loading")
        verify(findChild(home, "homeLoading"))
        if (screenshotDir !== "") { wait(300); grabImage(home).save(screenshotDir + "/home-loading.png") }
        harness.failAll()
        tryCompare(home, "layout", "error", 30000)
        if (screenshotDir !== "") { wait(100); grabImage(home).save(screenshotDir + "/home-error.png") }
        const retry = findChild(home, "homeErrorRetry")
        verify(retry)
        verify(!retry.activeFocus, "the retry button does not take focus by itself")
        mouseClick(retry)
        compare(home.layout, "loading")
        compare(harness.open("trending"), 1)
        harness.succeedAll(12)
        tryCompare(home, "layout", "classic", 30000)
    }

    function test_2_billboardRowsAndFocusThroughMerges() {
        const home = makeHome()
        compare(home.layout, "classic")
        const page = home.content
        const play = findChild(page, "billboardPlay")
        tryVerify(() => play.activeFocus, 30000, "Play takes focus when the layout shows")
        compare(findChild(page, "billboardTitle").text, "Title 100")
        keyClick(Qt.Key_Left)
        compare(test.returns, 1, "left on a billboard button returns to the navigation")
        verify(!page.rowOf("nowPlaying"), "now playing has no row")

        const top10 = page.rowOf("top10")
        compare(top10.list.count, 10)
        compare(top10.list.height, 230)
        const fourth = top10.list.itemAtIndex(3)
        compare(fourth.rank, 4)
        compare(findChild(fourth, "rankText").text, "4", "the rank is drawn as its number")
        compare(fourth.Accessible.name, "4. Title 103")

        const row = page.rowOf("popularMovies")
        const first = row.list.itemAtIndex(0)
        const second = row.list.itemAtIndex(1)
        second.forceActiveFocus()
        compare(HomeFeed.billboardItem.id, 201, "a focused card goes on the billboard")
        keyClick(Qt.Key_Left)
        verify(first.activeFocus, "left on the second card moves to the first")
        keyClick(Qt.Key_Left)
        compare(test.returns, 2, "left on the first card returns to the navigation")

        // Ten merges and a billboard change recreate no card and keep the focus.
        for (const name of sectionNames) {
            HomeFeed.retrySection(name)
            harness.succeedAll(12)
        }
        compare(HomeFeed.billboardItem.id, 100, "the trending merge puts its first title back")
        verify(first.activeFocus)
        verify(row.list.itemAtIndex(0) === first, "the focused card is the same delegate")
        // A new title in front moves the focused card along with its delegate.
        HomeFeed.retrySection("popularMovies")
        harness.succeed("popularMovies", 199, 13)
        tryVerify(() => row.list.itemAtIndex(1) === first, 30000, "it moved along with its title")
        verify(first.activeFocus)
        compare(first.item.id, 200)
    }

    function test_3_aFailedEmptyRowShowsRetry() {
        const home = makeHome()
        const page = home.content
        const row = page.rowOf("asianDrama")
        verify(row.visible)
        HomeFeed.retrySection("asianDrama")
        harness.succeed("asianDrama", 0, 0)
        tryCompare(row, "visible", false, 30000)
        compare(row.height, 0, "an empty row without failure takes no room")
        HomeFeed.retrySection("asianDrama")
        harness.fail("asianDrama")
        tryCompare(row, "visible", true, 30000)
        compare(row.errorText, "Failed to load titles")
        const message = findChild(row, "rowErrorMessage")
        compare(message.text, "Failed to load titles")
        verify(row.failed)
        const retry = findChild(row, "rowRetry")
        retry.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(harness.open("asianDrama"), 1)
        harness.succeed("asianDrama", 5000, 3)
        tryCompare(row, "failed", false, 30000)
        compare(row.list.count, 3)
    }

    function test_4_continueWatchingBarsFollowSavedPositions() {
        const home = makeHome()
        const page = home.content
        const history = findChild(page, "homeHistoryRow")
        verify(!history.visible, "no history, no row")
        harness.recordHistory(7000, "movie")
        tryCompare(history, "visible", true, 30000)
        // The list makes its first card on its next layout pass.
        tryVerify(() => history.list.itemAtIndex(0) !== null, 30000)
        const card = history.list.itemAtIndex(0)
        const track = findChild(card, "progressTrack")
        verify(!track.visible, "no saved progress, no bar")
        harness.saveFilmPosition(7000, 30 * 60000, 120 * 60000)
        tryCompare(track, "visible", true, 30000)
        fuzzyCompare(findChild(card, "progressFill").width, 240 * 0.25, 0.5)
        harness.saveFilmPosition(7000, 120 * 60000 - 5000, 120 * 60000)
        tryCompare(track, "visible", false, 30000, "the last ten seconds read as no progress")
    }

    function test_5_myListFollowsTheFavourites() {
        const home = makeHome()
        const page = home.content
        const myList = findChild(page, "billboardMyList")
        compare(page.billboard.isInMyList, false)
        myList.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryCompare(page.billboard, "isInMyList", true, 30000)
        // A series of the film's id is another title.
        HomeFeed.setBillboardItem({ id: 100, title: "Series 100", media_type: "tv" })
        compare(page.billboard.isInMyList, false)
    }

    function test_6_aniListRowOnlyWhenLinked() {
        const home = makeHome()
        const row = findChild(home.content, "homeAnilistRow")
        compare(row.height, 0)
        harness.setAnilistWatching(8000, 2)
        tryCompare(row, "visible", true, 30000)
        compare(row.list.count, 2)
        harness.setAnilistWatching(0, 0)
        tryCompare(row, "visible", false, 30000)
    }

    function snackBarText() {
        const find = item => {
            if (!item) return null
            if (item.objectName === "SnackBar" && item.visible) return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = find(children[i])
                if (found) return found
            }
            return null
        }
        const bar = find(test.Window.window.contentItem)
        return bar ? bar.parent.text : ""
    }

    function test_7_liveEventsAndChannelsOpenThePlayer() {
        harness.playerPage = Qt.resolvedUrl("RecordedPlayer.qml")
        harness.addLiveEvent("Match A", "NBA", true, "https://streams.example/a.m3u8")
        harness.addLiveEvent("Match B", "NBA", true, "")
        const nav = createTemporaryObject(navigatorComponent, test)
        const home = createTemporaryObject(homeComponent, nav.currentItem)
        compare(HomeFeed.liveEvents.length, 0, "the classic layout fetches no live events")
        harness.setPreset(1)
        tryCompare(home, "layout", "stage", 30000)
        tryCompare(HomeFeed.liveEvents, "length", 2, 30000)
        const holder = findChild(home, "homeStage")
        tryVerify(() => holder.stage && holder.stage.liveEvents.length === 2,
                  30000, "the stage gets the live events")
        compare(holder.stage.parent, holder, "the stage fills the home")
        compare(holder.stage.width, holder.width)

        home.openSportsEvent(HomeFeed.liveEvents[1])
        compare(harness.playerLaunches().length, 0)
        compare(snackBarText(), "No streams available", "an event with nothing to play")
        compare(nav.depth, 1)

        home.openSportsEvent(HomeFeed.liveEvents[0])
        let launches = harness.playerLaunches()
        compare(launches.length, 1)
        compare(launches[0].title, "Match A")
        compare(launches[0].subtitle, "NBA")
        compare(launches[0].mediaType, "sports")
        compare(launches[0].sources, 1)
        tryCompare(nav, "depth", 2, 30000)
        nav.pop()
        tryCompare(nav, "depth", 1, 30000)

        home.openIptvChannel({ id: "c1", name: "News One", streamUrl: "https://tv.example/one.m3u8", group: "News" })
        launches = harness.playerLaunches()
        compare(launches.length, 2)
        compare(launches[1].title, "News One")
        compare(launches[1].subtitle, "News")
        compare(launches[1].mediaType, "sports")
        tryCompare(nav, "depth", 2, 30000)
        tryVerify(() => harness.recentChannelNames()[0] === "News One", 30000, "the channel is the most recent one")
        compare(HomeFeed.recentChannels[0].name, "News One")
        tryVerify(() => holder.stage.recentChannels.length > 0 && holder.stage.recentChannels[0].name === "News One",
                  30000, "the stage follows the recent channels")
        nav.pop()
        tryCompare(nav, "depth", 1, 30000)

        // An address the player may not open is neither played nor kept.
        home.openIptvChannel({ id: "c2", name: "Local", streamUrl: "file:///tmp/x.m3u8", group: "News" })
        compare(harness.playerLaunches().length, 2)
        compare(snackBarText(), "No streams available")
        compare(harness.recentChannelNames(), ["News One"])

        harness.setPreset(0)
        tryCompare(home, "layout", "classic", 30000)
        compare(HomeFeed.liveEvents.length, 0, "the live events go with the stage")
    }

    function test_8_rowsBelowTheFoldComeAfterTheFirstFrame() {
        const home = createTemporaryObject(homeComponent, test)
        home.forceActiveFocus()
        compare(home.layout, "classic")
        const page = home.content
        const history = findChild(page, "homeHistoryRow")
        verify(history.visible, "the history of the earlier cases shows under the billboard")
        const trending = page.rowOf("trending")
        const last = page.rowOf("anime")
        verify(trending.visible && last.visible)
        // No frame yet: the rows in view have their cards, those below the fold none.
        verify(history.list.count > 0)
        compare(trending.list.count, 0, "the first row starts below the fold")
        compare(last.list.count, 0)

        // An arrow at once still reaches the next row down.
        findChild(page, "billboardPlay").forceActiveFocus()
        keyClick(Qt.Key_Down)
        verify(TvFocus.isWithin(Routes.activeFocusItem(home), history.list), "Down from Play goes to the history")
        keyClick(Qt.Key_Down)
        verify(TvFocus.isWithin(Routes.activeFocusItem(home), trending.list), "and on to the first row")
        verify(page.allRowsBuilt)
        verify(last.count > 0)
        compare(last.list.count, last.count)

        // Left alone, every row gets its cards in the frames after the first.
        const again = createTemporaryObject(homeComponent, test)
        compare(again.content.rowOf("anime").list.count, 0)
        tryVerify(() => again.content.allRowsBuilt, 30000)
        compare(again.content.rowOf("anime").list.count, last.count)
    }
}
