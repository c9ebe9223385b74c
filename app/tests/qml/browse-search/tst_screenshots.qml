import QtQuick
import QtTest
import App

// Screenshots of the hubs, browse and search pages at 1280x720 for a person to look at; saved
// only when ZELVIK_SCREENSHOT_DIR is set.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: browsePage
        Navigator {
            property string mediaType: "movie"
            property string title: ""
            width: 1280
            height: 720
            focus: true
            initialItem: TvFilteredBrowseScreen {
                mediaType: parent ? parent.mediaType : "movie"
                title: parent ? parent.title : ""
                icon: "movie"
                autofocusFirst: true
            }
        }
    }
    Component {
        id: searchPage
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: TvSearchScreen {}
        }
    }
    Component {
        id: catalogHub
        TvCatalogHubScreen { width: 1280; height: 720; focus: true }
    }

    TestCase {
        name: "Screenshots"
        when: windowShown
        visible: true

        function init() {
            if (screenshotDir === "") skip("ZELVIK_SCREENSHOT_DIR is not set")
            AppTheme.locale = "en"
            standIns.filmPageSize = 20
            standIns.failFilmPagesFrom = 0
        }
        function save(item, name) {
            wait(1200)  // posters arrive from the stand-in's image host
            grabImage(item).save(screenshotDir + "/" + name + ".png")
        }
        function settled(screen) { return !screen.browse.isLoading && !screen.browse.isLoadingMore }

        function test_browse_data() {
            return [
                { tag: "movie", title: "Movies" },
                { tag: "tv", title: "TV Shows" },
                { tag: "asian_drama", title: "Asian Drama" },
                { tag: "anime", title: "Anime" },
            ]
        }
        function test_browse(data) {
            const nav = createTemporaryObject(browsePage, root, { mediaType: data.tag, title: data.title })
            nav.forceActiveFocus()
            const screen = nav.currentItem
            tryVerify(() => settled(screen) && screen.browse.items.count > 0, 30000)
            save(nav, "browse_" + data.tag)
        }

        function test_yearPicker() {
            const nav = createTemporaryObject(browsePage, root, { mediaType: "movie", title: "Movies" })
            nav.forceActiveFocus()
            const screen = nav.currentItem
            tryVerify(() => settled(screen), 30000)
            const decade = findChild(screen, "browse_chip_year_9")
            decade.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav._dialogs.length === 1 && nav._dialogs[0].popup.opened, 30000)
            save(nav, "browse_year_picker")
            keyClick(Qt.Key_Escape)
        }

        function test_failure() {
            standIns.failFilmPagesFrom = 1
            const nav = createTemporaryObject(browsePage, root, { mediaType: "movie", title: "Movies" })
            nav.forceActiveFocus()
            const screen = nav.currentItem
            screen.browse.resetFilters()
            tryVerify(() => settled(screen) && findChild(screen, "browse_error").visible, 30000)
            save(nav, "browse_error")
            standIns.failFilmPagesFrom = 0
            screen.browse.resetFilters()
            tryVerify(() => settled(screen), 30000)
        }

        function test_catalogHub() {
            const hub = createTemporaryObject(catalogHub, root)
            hub.forceActiveFocus()
            tryVerify(() => hub.segmentNode(0) && hub.segmentNode(0).activeFocus, 30000)
            keyClick(Qt.Key_Right)
            tryVerify(() => hub.page(0) && settled(hub.page(0)) && hub.page(0).browse.items.count > 0, 30000)
            const grid = hub.page(0).grid
            compare(grid.contentY, grid.originY - grid.topMargin, "the page's header in full")
            save(hub, "catalog_hub")
        }

        function test_search() {
            const nav = createTemporaryObject(searchPage, root)
            nav.forceActiveFocus()
            const screen = nav.currentItem
            save(nav, "search_prompt")
            findChild(screen, "search_suggestion_0").forceActiveFocus()
            screen.input.text = "e"
            screen.search.executeSearch("e")
            tryVerify(() => !screen.search.isLoading && screen.search.results.count > 0, 30000)
            save(nav, "search_results")
            AppTheme.locale = "zh"
            screen.input.text = "Nothing at all"
            screen.search.executeSearch("Nothing at all")
            tryVerify(() => !screen.search.isLoading, 30000)
            save(nav, "search_no_results_zh")
        }
    }
}
