import QtQuick
import QtTest
import App

// The ambient stage's chips switch its shelf; its frosted My List button blurs the backdrop right
// behind it; the cinema's Watch brings the page back to its top after a shelf; a new featured
// title cross-fades with the old one; the cinema's live dots stay steady while the platform
// disables animations.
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

    property var frameSampler: null

    function init() {
        opened = []
        backs = 0
        harness.setReducedMotion(false)
        // A binding fed a missing value shows a card made for another kind of row.
        failOnWarning(/Unable to assign \[undefined\]/)
    }
    function cleanup() {
        if (frameSampler) Window.window.afterAnimating.disconnect(frameSampler)
        frameSampler = null
    }

    function test_ambientChipFocusSwitchesTheShelf() {
        const stage = createTemporaryObject(ambientComponent, test)
        tryVerify(() => stage.playButton.activeFocus, 30000, "Play takes the first focus")
        compare(stage.model.category, "spotlight")
        compare(findChild(stage, "ambient_title").text, "Title 100", "the billboard item")
        const chips = stage.chipList
        const names = stage.model.categories.map(c => c.name)
        compare(names, ["spotlight", "movies", "tvShows", "anime", "asianDrama", "live"])

        chips.itemAtIndex(2).forceActiveFocus()
        compare(stage.model.category, "tvShows", "focus on a chip selects its category")
        tryVerify(() => findChild(stage, "ambient_shelf_tvShows") !== null, 30000)
        tryVerify(() => stage.shelfList.count === 12, 30000)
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
        tryVerify(() => stage.watchButton.activeFocus, 30000, "Watch takes the first focus")
        compare(findChild(stage, "cinema_featured_title").text, "Title 100")
        const card = findChild(stage, "cinema_card_" + HomeFeed.sectionTitle("topRated", "en") + "_movie_300")
        verify(card)
        tryVerify(() => stage.page.contentHeight > 2000, 30000, "laid out")
        card.forceActiveFocus()
        verify(card.activeFocus)
        tryVerify(() => stage.page.contentY > 300, 30000, "the shelf scrolled into view")
        compare(findChild(stage, "cinema_featured_title").text, "Title 100", "a shelf card leaves the spread")
        stage.watchButton.forceActiveFocus()
        tryCompare(stage.page, "contentY", 0, 30000)
        keyClick(Qt.Key_Return)
        compare(opened, ["detail:100"])
        keyClick(Qt.Key_Up)
        compare(backs, 1)

        // A trending still's focus features its title.
        const still = findChild(stage, "cinema_still_movie_103")
        still.forceActiveFocus()
        compare(stage.model.featuredView.key, "movie_103")
        tryCompare(findChild(stage, "cinema_featured_title"), "text", "Title 103", 30000)
    }

    function test_ambientMyListBlursWhatLiesBehindIt() {
        const stage = createTemporaryObject(ambientComponent, test)
        tryVerify(() => stage.playButton.activeFocus, 30000)
        verify(!findChild(stage.playButton, "ambient_backdrop_blur"), "the filled Play button is not frosted")
        const button = stage.myListButton
        const blur = findChild(button, "ambient_backdrop_blur")
        if (button.GraphicsInfo.api === GraphicsInfo.Software) {
            verify(!blur, "the software renderer draws no blur, so none is made")
            return
        }
        verify(blur)
        // The blurred area is the button's own place on the backdrop, padded by 20 all round,
        // wherever the layout or the focus scale puts the button.
        const check = what => {
            const r = button.mapToItem(stage, 0, 0, button.width, button.height)
            const s = blur.sampled
            fuzzyCompare(s.x + s.width / 2, r.x + r.width / 2, 0.5, what + ": centred horizontally")
            fuzzyCompare(s.y + s.height / 2, r.y + r.height / 2, 0.5, what + ": centred vertically")
            fuzzyCompare(s.width, r.width + 40 * button.scale, 0.5, what + ": padded width")
        }
        check("at rest")
        stage.height = 560
        check("after the stage shrank")
        button.forceActiveFocus()
        tryVerify(() => Math.abs(button.scale - button._targetScale) < 0.001, 30000)
        check("focused")
    }

    function test_cinemaFeaturedTitlesCrossFade() {
        const stage = createTemporaryObject(cinemaComponent, test)
        tryVerify(() => stage.watchButton.activeFocus, 30000)
        const copy = stage.featuredCopy
        const still = stage.featuredStill
        compare(copy.front.objectName, "copy_movie_100")
        compare(still.front.objectName, "still_movie_100")
        const oldCopy = copy.front
        const oldStill = still.front

        // After each frame's animations the two faces of each part add up to fully shown.
        let frames = 0, crossed = 0
        const sample = () => {
            for (const part of [copy, still]) {
                const [a, b] = part.faces
                fuzzyCompare(a.opacity + b.opacity, 1, 0.001, "the faces add up to one")
                if (a.opacity > 0 && a.opacity < 1) ++crossed
            }
            ++frames
        }
        tryVerify(() => findChild(stage, "cinema_still_movie_105") !== null, 30000, "the stills are made")
        frameSampler = sample
        Window.window.afterAnimating.connect(sample)

        findChild(stage, "cinema_still_movie_103").forceActiveFocus()
        verify(copy.fading && still.fading, "both fades run")
        compare(copy.front.objectName, "copy_movie_103")
        compare(oldCopy.objectName, "copy_movie_100", "the old copy stays to fade out")
        compare(oldCopy.opacity, 1)
        compare(copy.front.opacity, 0)
        tryVerify(() => !copy.fading && !still.fading, 30000)
        cleanup()
        compare(copy.front.opacity, 1)
        compare(oldCopy.opacity, 0, "the old copy faded out")
        compare(still.front.opacity, 1)
        compare(oldStill.opacity, 0, "the old still faded out")
        compare(findChild(copy, "cinema_featured_title").text, "Title 103")
        console.log("cross-fade sampled over", frames, "frames,", crossed, "mid-way")

        // Two changes in a row: the last title ends alone and fully shown.
        findChild(stage, "cinema_still_movie_104").forceActiveFocus()
        findChild(stage, "cinema_still_movie_105").forceActiveFocus()
        tryVerify(() => !copy.fading && !still.fading, 30000)
        for (const part of [copy, still]) {
            compare(part.front.opacity, 1)
            compare(part.faces.filter(f => f !== part.front)[0].opacity, 0)
        }
        compare(copy.front.objectName, "copy_movie_105")
        compare(still.front.objectName, "still_movie_105")
        compare(findChild(copy, "cinema_featured_title").text, "Title 105")
    }

    function test_cinemaDotsPulseUnlessMotionIsReduced() {
        let stage = createTemporaryObject(cinemaComponent, test)
        let dot = findChild(stage, "cinema_pulse_dot")
        verify(dot)
        tryVerify(() => dot.opacity < 0.9, 30000, "the dot pulses")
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
