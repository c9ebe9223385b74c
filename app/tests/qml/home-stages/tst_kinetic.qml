import QtQuick
import QtTest
import App

// The kinetic hub's poster rows sit on the stage's 28-point margins (the classic rows keep 64),
// normal and failed, and name their cards by item; its middle column follows the live events
// (two scoreboards at most, else the spotlight titles) as they come and go.
TestCase {
    id: test
    name: "KineticStage"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    property var opened: []
    property var events: []

    Component {
        id: kineticComponent
        TvHomeKineticStage {
            width: 1280
            height: 720
            feedState: HomeFeed
            historyItems: HomeFeed.historyRow
            liveEvents: test.events
            recentChannels: []
            openDetail: item => test.opened.push("detail:" + item.id)
            returnToSidebar: () => test.opened.push("back")
            retrySection: name => test.opened.push("retry:" + name)
        }
    }
    Component {
        id: classicRow
        TvMovieRow {
            width: 1280
            title: "Trending"
            model: HomeFeed.row("trending")
        }
    }

    function init() {
        opened = []
        events = []
        failOnWarning(/Unable to assign \[undefined\]/)
    }

    function test_rowsUseTheStageMargins() {
        harness.succeedAll(12)
        const stage = createTemporaryObject(kineticComponent, test)
        const row = findChild(stage, "kinetic_row_trending")
        verify(row)
        tryVerify(() => row.list.itemAtIndex(0) !== null, 30000)
        const card = row.list.itemAtIndex(0)
        compare(card.objectName, "kinetic-tv-movie_100")
        compare(card.mapToItem(row, 0, 0).x, 28, "the first card starts 28 in")
        card.action()
        compare(opened, ["detail:100"])
        card.arrowLeft()
        compare(opened, ["detail:100", "back"], "left on the first card returns to the navigation")

        const classic = createTemporaryObject(classicRow, test)
        tryVerify(() => classic.list.itemAtIndex(0) !== null, 30000)
        compare(classic.list.itemAtIndex(0).mapToItem(classic, 0, 0).x, 64, "the classic row keeps its 64")
        compare(classic.list.itemAtIndex(0).objectName, "", "and its unnamed cards")

        // A failed row's title and message sit on the same margin.
        HomeFeed.retrySection("popularTv")
        harness.succeed("popularTv", 0, 0)
        HomeFeed.retrySection("popularTv")
        harness.fail("popularTv")
        const failed = findChild(stage, "kinetic_row_popularTv")
        tryVerify(() => failed.failed, 30000)
        const message = findChild(failed, "rowErrorMessage")
        compare(message.mapToItem(failed, 0, 0).x, 28)
        compare(message.width, failed.width - 56)
        findChild(failed, "rowRetry").action()
        compare(opened.slice(-1), ["retry:popularTv"])
        HomeFeed.retrySection("popularTv")
        harness.succeedAll(12)
    }

    function test_middleColumnFollowsTheLiveEvents() {
        harness.succeedAll(12)
        events = harness.events(3)
        const stage = createTemporaryObject(kineticComponent, test)
        // The middle column's cards by name (removed ones may linger a moment before deletion).
        const cards = () => {
            const found = []
            for (const prefix of ["kinetic_scoreboard_", "kinetic_spotlight_"])
                for (let i = 0; i < 4; ++i) if (findChild(stage, prefix + i)) found.push(prefix + i)
            return found.join(" ")
        }
        tryVerify(() => cards() === "kinetic_scoreboard_0 kinetic_scoreboard_1", 30000, "two scoreboards at most")
        events = []
        tryVerify(() => cards() === "kinetic_spotlight_0 kinetic_spotlight_1", 30000, "the spotlight titles instead")
        events = harness.events(1)
        tryVerify(() => cards() === "kinetic_scoreboard_0", 30000, "one scoreboard")
    }
}
