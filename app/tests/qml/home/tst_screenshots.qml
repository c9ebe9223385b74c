import QtQuick
import QtTest
import App

// Screenshots of the home for review (written only when ZELVIK_SCREENSHOT_DIR is set): the
// classic layout straight from the cached snapshot, a failed row, the top ten, continue
// watching, the light skin, Vietnamese and Chinese, and the cards in the other skins' looks.
TestCase {
    id: test
    name: "HomeScreenshots"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    Component {
        id: homeComponent
        TvHomeScreen {
            width: 1280
            height: 720
        }
    }

    function initTestCase() {
        AppTheme.skin = Themes.skin(0, true)
        // Before the feed is first read, so that it starts from this snapshot.
        harness.serveImages()
        harness.seedSnapshot(12)
    }

    function shot(item, name) {
        wait(400)
        const image = grabImage(item)
        image.save(screenshotDir + "/home-" + name + ".png")
    }

    function showRow(page, row) {
        page.contentY = Math.max(0, row.mapToItem(page.contentItem, 0, 0).y - 80)
        wait(300)
    }

    function test_screens() {
        if (screenshotDir === "") skip("ZELVIK_SCREENSHOT_DIR is not set")
        const home = createTemporaryObject(homeComponent, test)
        compare(home.layout, "classic", "the cached rows show at once")
        const page = home.content
        tryVerify(() => findChild(page, "billboardBackdrop").status === Image.Ready, 30000)
        shot(home, "classic-cached-dark")

        harness.succeedAll(12)
        HomeFeed.retrySection("asianDrama")
        harness.succeed("asianDrama", 0, 0)
        HomeFeed.retrySection("asianDrama")
        harness.fail("asianDrama")
        const failed = page.rowOf("asianDrama")
        tryVerify(() => failed.failed, 30000)
        showRow(page, page.rowOf("popularTv"))
        shot(home, "failed-row")

        showRow(page, page.rowOf("top10"))
        shot(home, "top10")

        harness.recordHistory(300, "movie")
        harness.recordHistory(301, "movie")
        harness.recordHistory(502, "tv")
        harness.saveFilmPosition(300, 40 * 60000, 100 * 60000)
        harness.setAnilistWatching(8000, 6)
        page.contentY = 360
        wait(300)
        shot(home, "continue-watching")

        page.rowOf("trending").list.itemAtIndex(2).forceActiveFocus()
        wait(400)
        page.contentY = 0
        shot(home, "billboard-focus")

        AppTheme.skin = Themes.skin(0, false)
        shot(home, "light")
        AppTheme.skin = Themes.skin(0, true)
        AppTheme.locale = "vi"
        shot(home, "vietnamese")
        AppTheme.locale = "zh"
        shot(home, "chinese")
        AppTheme.locale = "en"

        // The card looks of the other presets' skins, on the popular TV row (its posters' skin
        // colours and footers), the page at its top.
        showRow(page, page.rowOf("popularTv"))
        for (let preset = 1; preset <= 4; ++preset) {
            AppTheme.skin = Themes.skin(preset, true)
            shot(home, "cards-" + AppTheme.skin.cardMetadataStyle)
        }
        AppTheme.skin = Themes.skin(0, true)
    }
}
