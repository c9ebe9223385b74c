import QtQuick
import QtTest
import App

// The ambient stage's chips switch its shelf; the cinema's Watch brings the page back to its top
// after a shelf; the cinema's live dots stay steady while the platform disables animations.
TestCase {
    id: test
    name: "AmbientCinemaStages"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    property var opened: []
    property int backs: 0

    Component {
        id: ambientComponent
        TvHomeAmbientStage {
            width: 1280
            height: 720
            feedState: HomeFeed
            historyItems: HomeFeed.historyRow
            liveEvents: harness.events(1)
            recentChannels: harness.channelList(2)
            openDetail: item => test.opened.push("detail:" + item.id)
            openSportsEvent: event => test.opened.push("sports:" + event.id)
            openIptvChannel: channel => test.opened.push("iptv:" + channel.id)
            returnToSidebar: () => test.backs++
            retrySection: name => test.opened.push("retry:" + name)
        }
    }
    Component {
        id: cinemaComponent
        TvHomeCinemaStage {
            width: 1280
            height: 720
            feedState: HomeFeed
            historyItems: HomeFeed.historyRow
            liveEvents: harness.events(2)
            recentChannels: harness.channelList(3)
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
        harness.setReducedMotion(false)
    }

    function test_ambientChipFocusSwitchesTheShelf() {
        const stage = createTemporaryObject(ambientComponent, test)
        tryVerify(() => stage.playButton.activeFocus, 10000, "Play takes the first focus")
        compare(stage.model.category, "spotlight")
        compare(findChild(stage, "ambient_title").text, "Title 100", "the billboard item")
        const chips = stage.chipList
        const names = stage.model.categories.map(c => c.name)
        compare(names, ["spotlight", "movies", "tvShows", "anime", "asianDrama", "live"])

        chips.itemAtIndex(2).forceActiveFocus()
        compare(stage.model.category, "tvShows", "focus on a chip selects its category")
        tryVerify(() => findChild(stage, "ambient_shelf_tvShows") !== null, 10000)
        tryVerify(() => stage.shelfList.count === 12, 10000)
        compare(stage.shelfList.itemAtIndex(0).card.objectName, "ambient_tv_card_tv_500")
        compare(findChild(stage, "ambient_title").text, "Title 500", "its first title is previewed")

        chips.itemAtIndex(3).forceActiveFocus()
        compare(stage.model.category, "anime", "moving along the chips switches again")
        compare(stage.shelfList.itemAtIndex(0).card.objectName, "ambient_tv_card_anime_900")

        // A card's focus makes it active; activation opens it.
        stage.shelfList.itemAtIndex(1).card.forceActiveFocus()
        compare(findChild(stage, "ambient_title").text, "Title 901")
        keyClick(Qt.Key_Return)
        compare(opened, ["detail:901"])

        // The live shelf: its first card is previewed with Watch Live.
        chips.itemAtIndex(5).forceActiveFocus()
        compare(stage.model.category, "live")
        compare(stage.model.preview.kind, "sports")
        stage.watchLiveButton.action()
        compare(opened, ["detail:901", "sports:ev0"])
        chips.itemAtIndex(0).forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(backs, 1, "left on the first chip returns to the navigation")
    }

    function test_cinemaWatchAfterAShelfReturnsToTheTop() {
        const stage = createTemporaryObject(cinemaComponent, test)
        tryVerify(() => stage.watchButton.activeFocus, 10000, "Watch takes the first focus")
        compare(findChild(stage, "cinema_featured_title").text, "Title 100")
        const card = findChild(stage, "cinema_card_" + HomeFeed.sectionTitle("topRated", "en") + "_movie_300")
        verify(card)
        tryVerify(() => stage.page.contentHeight > 2000, 10000, "laid out")
        card.forceActiveFocus()
        verify(card.activeFocus)
        tryVerify(() => stage.page.contentY > 300, 10000, "the shelf scrolled into view")
        compare(findChild(stage, "cinema_featured_title").text, "Title 100", "a shelf card leaves the spread")
        stage.watchButton.forceActiveFocus()
        tryCompare(stage.page, "contentY", 0, 10000)
        keyClick(Qt.Key_Return)
        compare(opened, ["detail:100"])
        keyClick(Qt.Key_Up)
        compare(backs, 1)

        // A trending still's focus features its title.
        const still = findChild(stage, "cinema_still_movie_103")
        still.forceActiveFocus()
        compare(stage.model.featuredView.key, "movie_103")
        tryCompare(findChild(stage, "cinema_featured_title"), "text", "Title 103", 10000)
    }

    function test_cinemaDotsPulseUnlessMotionIsReduced() {
        let stage = createTemporaryObject(cinemaComponent, test)
        let dot = findChild(stage, "cinema_pulse_dot")
        verify(dot)
        tryVerify(() => dot.opacity < 0.9, 10000, "the dot pulses")
        stage.destroy()

        harness.setReducedMotion(true)
        stage = createTemporaryObject(cinemaComponent, test)
        dot = findChild(stage, "cinema_pulse_dot")
        verify(dot.still)
        for (let i = 0; i < 5; ++i) {
            compare(dot.opacity, 1, "steady")
            wait(120)
        }
    }
}
