import QtQuick
import QtTest
import App

// The broadcast deck's keys: right from the queue to "Launch Stream" (the page staying put) and
// left back to the selected row, select on an unselected row, select on the selected one, up to
// the navigation.
TestCase {
    id: test
    name: "DeckStage"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    property var opened: []
    property int backs: 0

    Component {
        id: deckComponent
        TvHomeDeckStage {
            width: 1280
            height: 720
            feedState: HomeFeed
            historyItems: HomeFeed.historyRow
            liveEvents: harness.events(2)
            recentChannels: harness.channelList(1)
            openDetail: item => test.opened.push("detail:" + item.id)
            openSportsEvent: event => test.opened.push("sports:" + event.id)
            openIptvChannel: channel => test.opened.push("iptv:" + channel.id)
            returnToSidebar: () => test.backs++
            retrySection: name => test.opened.push("retry:" + name)
        }
    }

    function init() {
        opened = []
        backs = 0
        failOnWarning(/Unable to assign \[undefined\]/)
    }

    function test_queueKeys() {
        const deck = createTemporaryObject(deckComponent, test)
        const queue = deck.queueList
        tryCompare(queue, "count", 7, 30000)
        compare(deck.model.queue.keys().slice(0, 3), ["sports_ev0", "sports_ev1", "iptv_ch0_https://tv.example/0.m3u8"])
        tryVerify(() => queue.itemAtIndex(6) !== null, 30000)
        const first = queue.itemAtIndex(0)
        tryVerify(() => first.activeFocus, 30000, "the first row asks for the focus")
        compare(first.objectName, "deck_queue_sports_ev0")

        const top = deck.page.contentY
        keyClick(Qt.Key_Right)
        verify(deck.launchButton.activeFocus, "right goes to Launch Stream")
        wait(400)
        compare(deck.page.contentY, top, "the panel is in view already: the page stays")
        keyClick(Qt.Key_Left)
        verify(first.activeFocus, "left comes back to the selected row")

        // Select on an unselected row selects and focuses it without opening it.
        const third = queue.itemAtIndex(2)
        third.action()
        compare(deck.model.selectedIndex, 2)
        verify(third.activeFocus)
        compare(opened, [])
        compare(findChild(deck, "deck_monitor_title").text, "Channel 1")
        keyClick(Qt.Key_Return)
        compare(opened, ["iptv:ch0"], "select on the selected row opens it")

        keyClick(Qt.Key_Right)
        verify(deck.launchButton.activeFocus)
        keyClick(Qt.Key_Left)
        verify(third.activeFocus, "back to the selected row, not the first")
        keyClick(Qt.Key_Left)
        compare(backs, 1, "left on a row returns to the navigation")
        first.forceActiveFocus()
        compare(deck.model.selectedIndex, 0, "focus selects")
        keyClick(Qt.Key_Up)
        compare(backs, 2, "up on the first row returns to the navigation")

        // A media entry offers Details; Launch Stream opens its detail page.
        const media = queue.itemAtIndex(3)
        media.forceActiveFocus()
        verify(deck.detailsButton && deck.detailsButton.visible)
        deck.launchButton.action()
        deck.detailsButton.action()
        compare(opened.slice(1), ["detail:100", "detail:100"])
    }

    function test_failedRowShowsItsRetry() {
        const deck = createTemporaryObject(deckComponent, test)
        harness.succeedAll(12)
        HomeFeed.retrySection("popularTv")
        harness.succeed("popularTv", 0, 0)
        HomeFeed.retrySection("popularTv")
        harness.fail("popularTv")
        const row = findChild(deck, "deck_row_popularTv")
        tryVerify(() => row.failed, 30000)
        const retry = findChild(row, "deck_retry")
        verify(retry && retry.visible)
        retry.action()
        compare(opened, ["retry:popularTv"])
        verify(findChild(deck, "deck_row_popularMovies").count > 0, "the other rows show normally")
    }
}
