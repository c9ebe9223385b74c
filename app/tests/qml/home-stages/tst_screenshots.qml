import QtQuick
import QtTest
import App

// Screenshots of the four stages for review (written only when ZELVIK_SCREENSHOT_DIR is set):
// each dark and light, the deck's entries and fallback card, the kinetic hub with and without
// live events, the ambient glow of a pure-blue backdrop and its live shelf, the cinema with and
// without its rail, a failed row, Vietnamese and Chinese.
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
        tryVerify(() => f.stage.queueList.count === 7)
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
        tryVerify(() => f.stage.model.hasTint, 5000)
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
        shot(f, "cinema-no-rail")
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
    }
}
