import QtQuick
import QtTest
import App

// Screenshots of the four stages for review (written only when ZELVIK_SCREENSHOT_DIR is set):
// each dark and light, the deck's entries and fallback card, the kinetic hub with and without
// live events, the ambient glow of a pure-blue backdrop and its live shelf, the cinema with and
// without its rail, a failed row, Vietnamese and Chinese; with artwork served, the kinetic poster
// rows, the ambient frosted My List button (also over a checkerboard laid on the backdrop, to show
// the blur) and the cinema half-way through a featured title's cross-fade.
TestCase {
    id: test
    name: "StageScreenshots"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    property var events: []
    property var channels: []

    Component {
        id: frame
        Rectangle {
            property alias stage: loader.item
            property string type: ""
            width: 1280
            height: 720
            color: AppTheme.skin.background
            Loader {
                id: loader
                anchors.fill: parent
                sourceComponent: HomeFeed.screenComponent(parent.type)
                onLoaded: {
                    item.feedState = HomeFeed
                    item.historyItems = HomeFeed.historyRow
                    item.liveEvents = Qt.binding(() => test.events)
                    item.recentChannels = Qt.binding(() => test.channels)
                    item.returnToSidebar = () => {}
                }
            }
        }
    }

    function initTestCase() {
        AppTheme.skin = Themes.skin(2, true)
    }

    function shot(item, name) {
        wait(600)
        grabImage(item).save(screenshotDir + "/stage-" + name + ".png")
    }

    function make(type, preset, dark) {
        AppTheme.skin = Themes.skin(preset, dark)
        return createTemporaryObject(frame, test, { type: type })
    }

    function test_screens() {
        if (screenshotDir === "") skip("ZELVIK_SCREENSHOT_DIR is not set")
        harness.succeedAll(12)
        harness.recordHistory(400, "movie")
        harness.saveFilmPosition(400, 30 * 60000, 100 * 60000)
        events = harness.events(3)
        channels = harness.channelList(4)

        // Broadcast deck.
        let f = make("TvHomeDeckStage", 2, true)
        tryVerify(() => f.stage.queueList.count === 7, 30000)
        shot(f, "deck-dark")
        f.stage.queueList.itemAtIndex(3).forceActiveFocus()
        shot(f, "deck-iptv-fallback")
        f.stage.queueList.itemAtIndex(1).forceActiveFocus()
        shot(f, "deck-sports")
        AppTheme.skin = Themes.skin(2, false)
        f.stage.queueList.itemAtIndex(0).forceActiveFocus()
        shot(f, "deck-light-resume")
        AppTheme.skin = Themes.skin(2, true)
        HomeFeed.retrySection("popularTv")
        harness.succeed("popularTv", 0, 0)
        HomeFeed.retrySection("popularTv")
        harness.fail("popularTv")
        f.stage.page.contentY = 420
        shot(f, "deck-failed-row")
        f.destroy()

        // Kinetic hub.
        f = make("TvHomeKineticStage", 4, true)
        shot(f, "kinetic-live-dark")
        events = []
        shot(f, "kinetic-no-live-dark")
        AppTheme.skin = Themes.skin(4, false)
        shot(f, "kinetic-light")
        f.stage.page.contentY = 330
        shot(f, "kinetic-dial-chips-light")
        f.destroy()
        events = harness.events(3)

        // Ambient.
        f = make("TvHomeAmbientStage", 3, true)
        shot(f, "ambient-dark")
        f.stage.model.focusMediaItem(harness.blueItem(7777))
        tryVerify(() => f.stage.model.hasTint, 30000)
        shot(f, "ambient-blue-glow")
        f.stage.chipList.itemAtIndex(6).forceActiveFocus()
        shot(f, "ambient-live-shelf")
        AppTheme.skin = Themes.skin(3, false)
        f.stage.chipList.itemAtIndex(2).forceActiveFocus()
        shot(f, "ambient-light")
        f.destroy()

        // Cinema programme.
        f = make("TvHomeCinemaStage", 1, true)
        shot(f, "cinema-rail-dark")
        AppTheme.skin = Themes.skin(1, false)
        shot(f, "cinema-rail-light")
        f.destroy()
        events = []
        channels = []
        f = make("TvHomeCinemaStage", 1, true)
        f.stage.historyItems = null  // nothing watched either: the spread takes the full width
        shot(f, "cinema-no-rail")
        f.stage.historyItems = HomeFeed.historyRow
        f.stage.page.contentY = 600
        shot(f, "cinema-shelves-failed-row")
        events = harness.events(3)
        channels = harness.channelList(4)
        AppTheme.locale = "vi"
        f.stage.page.contentY = 0
        shot(f, "cinema-vi")
        f.destroy()
        f = make("TvHomeDeckStage", 2, true)
        shot(f, "deck-vi")
        AppTheme.locale = "zh"
        f.destroy()
        f = make("TvHomeAmbientStage", 3, true)
        shot(f, "ambient-zh")
        f.destroy()
        f = make("TvHomeKineticStage", 4, true)
        shot(f, "kinetic-zh")
        f.destroy()
        AppTheme.locale = "en"

        harness.serveImages()
        f = make("TvHomeKineticStage", 4, true)
        tryVerify(() => f.stage.page.contentHeight > 1200, 30000)
        f.stage.page.contentY = f.stage.page.contentHeight - f.stage.page.height
        shot(f, "kinetic-rows")
        f.destroy()

        f = make("TvHomeAmbientStage", 3, true)
        f.stage.model.focusMediaItem(harness.blueItem(7778))
        tryVerify(() => f.stage.model.hasTint, 30000)
        f.stage.myListButton.forceActiveFocus()
        shot(f, "ambient-mylist-frost")
        checker.createObject(findChild(f.stage, "ambient_backdrop"), { target: f.stage.myListButton, stage: f.stage })
        shot(f, "ambient-mylist-frost-checker")
        f.destroy()

        f = make("TvHomeCinemaStage", 1, true)
        tryVerify(() => findChild(f.stage, "cinema_still_movie_103") !== null, 30000)
        wait(1500)
        findChild(f.stage, "cinema_still_movie_103").forceActiveFocus()
        const still = f.stage.featuredStill
        for (let i = 0; i < 100 && still.front.opacity < 0.35 && still.fading; ++i) wait(5)
        grabImage(f).save(screenshotDir + "/stage-cinema-mid-cross-fade.png")
        console.log("cinema grabbed at still opacity", still.front.opacity, "copy", f.stage.featuredCopy.front.opacity)
        shot(f, "cinema-after-cross-fade")
        f.destroy()
    }

    // Black and white squares behind a button, for a blur to soften.
    Component {
        id: checker
        Grid {
            id: grid
            property Item target
            property Item stage
            readonly property rect at: target.mapToItem(stage, -30, -30, target.width + 60, target.height + 60)
            x: at.x
            y: at.y
            columns: Math.ceil(at.width / 12)
            Repeater {
                model: grid.columns * Math.ceil(grid.at.height / 12)
                Rectangle {
                    required property int index
                    width: 12
                    height: 12
                    color: (Math.floor(index / grid.columns) + index % grid.columns) % 2 ? "white" : "black"
                }
            }
        }
    }
}
