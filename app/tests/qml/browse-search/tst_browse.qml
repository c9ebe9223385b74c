import QtQuick
import QtTest
import App

// The filtered browse page driven by remote keys over the TMDB stand-in. The holders live for
// the run, so each test resets the filter first.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: page
        Navigator {
            id: nav
            property alias screen: nav.initialItem
            property string mediaType: "movie"
            property bool autofocusFirst: true
            width: 1280
            height: 720
            focus: true
            initialItem: TvFilteredBrowseScreen {
                mediaType: nav.mediaType
                title: "Movies"
                icon: "movie"
                autofocusFirst: nav.autofocusFirst
                returnToSidebar: () => root.returns++
            }
            // What the shell does with arrows no control takes.
            Keys.onPressed: event => {
                const key = event.key
                if (key !== Qt.Key_Left && key !== Qt.Key_Right && key !== Qt.Key_Up && key !== Qt.Key_Down) return
                event.accepted = true
                const focused = Routes.activeFocusItem(nav)
                const next = focused ? TvFocus.nextInDirection(nav, focused, key) : null
                if (next) next.forceActiveFocus(Qt.TabFocusReason)
                else root.returns++
            }
        }
    }

    TestCase {
        name: "FilteredBrowse"
        when: windowShown
        visible: true

        property var nav: null
        property var screen: null

        function open(mediaType, autofocusFirst) {
            root.returns = 0
            nav = createTemporaryObject(page, root, { mediaType: mediaType, autofocusFirst: autofocusFirst })
            nav.forceActiveFocus()
            screen = nav.currentItem
            verify(screen.browse.available)
        }
        // A fresh first load of the shared holder with the stand-in as set.
        function reload() {
            screen.browse.resetFilters()
            tryVerify(() => !screen.browse.isLoading && !screen.browse.isLoadingMore, 30000)
        }
        function init() {
            AppTheme.locale = "en"
            standIns.filmPageSize = 20
            standIns.failFilmPagesFrom = 0
            standIns.filmDelay = 0
        }
        function chip(row, index) { return findChild(screen, "browse_chip_" + row + "_" + index) }
        function card(index) { return findChild(screen.grid, "browse_card_" + index) }
        function focused() { return Routes.activeFocusItem(root) }

        function test_initialFocus_data() {
            return [
                { tag: "in a hub", type: "movie", autofocus: false, chip: "" },
                { tag: "films", type: "movie", autofocus: true, chip: "country_0" },
                { tag: "anime", type: "anime", autofocus: true, chip: "schedule_0" },
            ]
        }
        function test_initialFocus(data) {
            open(data.type, data.autofocus)
            tryVerify(() => chip("year", 0) !== null, 30000)
            wait(50)
            if (data.chip === "") {
                const f = focused()
                verify(f === null || !TvFocus.isWithin(f, screen) || !f.hasOwnProperty("action"), "no chip takes focus")
                for (const row of ["country", "year", "sort"]) verify(!chip(row, 0).activeFocus)
            } else {
                tryVerify(() => findChild(screen, "browse_chip_" + data.chip).activeFocus, 30000)
            }
        }

        function test_chipArrows() {
            open("movie", true)
            tryVerify(() => chip("country", 0).activeFocus, 30000)
            keyClick(Qt.Key_Left)
            compare(root.returns, 1, "left on a row's first chip")
            for (let i = 0; i < 14; ++i) keyClick(Qt.Key_Right)
            verify(chip("country", 14).activeFocus)
            keyClick(Qt.Key_Right)
            verify(chip("country", 14).activeFocus, "the Country row holds its last right arrow")
            compare(root.returns, 1)

            // The "All" chip already selected: nothing changes.
            reload()
            const requests = standIns.requests("/discover/movie")
            chip("country", 0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            wait(100)
            compare(standIns.requests("/discover/movie"), requests)
            chip("country", 4).forceActiveFocus()  // South Korea
            keyClick(Qt.Key_Return)
            tryVerify(() => standIns.lastTarget("/discover/movie").indexOf("with_origin_country=KR") > 0, 30000)
            tryVerify(() => !screen.browse.isLoading && card(0) !== null, 30000)
            verify(chip("country", 4).activeFocus, "the chip keeps focus through the reload")
            verify(chip("country", 4).selected && !chip("country", 0).selected)
            reload()
        }

        function test_animeSeasonRowLeavesItsLastRightArrow() {
            open("anime", true)
            tryVerify(() => chip("season", 4) !== null, 30000)
            chip("season", 4).forceActiveFocus()
            const before = root.returns
            keyClick(Qt.Key_Right)
            verify(!chip("season", 4).activeFocus || root.returns > before, "not held")
        }

        function test_gridFirstColumnAndPagingFromCells() {
            standIns.filmPageSize = 4
            open("movie", false)
            reload()
            // Four titles fill less than the screen: the cells ask for the next page themselves.
            tryVerify(() => standIns.lastTarget("/discover/movie").indexOf("page=2") > 0, 30000)
            tryVerify(() => !screen.browse.hasMore && !screen.browse.isLoadingMore, 30000)
            compare(screen.browse.items.count, 8)
            const columns = screen.grid.columns
            verify(columns >= 4)
            tryVerify(() => card(columns) !== null, 30000)
            card(columns).forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1, "a line's first card")
            card(columns + 1).forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(card(columns).activeFocus)
            compare(root.returns, 1)
        }

        function test_okOnACardOpensItsTitlePage() {
            open("movie", false)
            reload()
            tryVerify(() => card(1) !== null, 30000)
            const item = card(1).item
            card(1).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.depth === 2, 30000)
            compare(nav.currentItem.item.id, item.id)
            compare(nav.currentItem.item.mediaType, item.mediaType)
            keyClick(Qt.Key_Escape)
            tryVerify(() => nav.depth === 1 && card(1).activeFocus, 30000)
        }

        function test_aFailingPageIsAskedOncePerScroll() {
            standIns.failFilmPagesFrom = 2
            open("movie", false)
            reload()
            const before = standIns.requests("/discover/movie")
            screen.grid.positionViewAtEnd()
            tryVerify(() => standIns.requests("/discover/movie") > before, 30000)
            tryVerify(() => !screen.browse.isLoadingMore, 30000)
            // The scroll and the cells near the end may each ask once; then nothing more comes,
            // however long the page stays up (waited until the count holds still).
            let afterFailure = standIns.requests("/discover/movie")
            for (let i = 0; i < 10; ++i) {
                wait(400)
                const now = standIns.requests("/discover/movie")
                if (now === afterFailure) break
                afterFailure = now
            }
            verify(afterFailure <= before + 2, afterFailure - before)
            wait(400)
            compare(standIns.requests("/discover/movie"), afterFailure, "no request per frame")
            verify(screen.browse.hasMore)
            compare(screen.browse.items.count, 20)
            screen.grid.contentY -= 30
            screen.grid.positionViewAtEnd()
            tryVerify(() => standIns.requests("/discover/movie") > afterFailure, 30000, "the next scroll asks again")
            tryVerify(() => !screen.browse.isLoadingMore, 30000)
        }

        function test_yearPicker() {
            open("movie", true)
            reload()
            const decade = chip("year", 8)
            compare(decade.label, "2010s")
            decade.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => findChild(nav, "year_2019") !== null || nav.dialogOpen, 30000)
            let picker = nav._dialogs[0].popup
            tryVerify(() => picker.opened, 30000)
            tryVerify(() => picker.yearChip(0).activeFocus, 30000, "the decade's last year when none is chosen")
            keyClick(Qt.Key_Right)
            verify(picker.yearChip(1).activeFocus)
            keyClick(Qt.Key_Return)
            tryCompare(screen.browse.filter, "year", 2018, 30000)
            tryCompare(chip("year", 8), "label", "2010s (2018)", 30000)
            verify(chip("year", 8).selected)
            for (let i = 0; i < 8; ++i) verify(!chip("year", i).selected, "no single-year chip")
            tryVerify(() => !nav.dialogOpen, 30000)

            chip("year", 8).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav._dialogs.length === 1 && nav._dialogs[0].popup.opened, 30000)
            picker = nav._dialogs[0].popup
            tryVerify(() => picker.yearChip(1).activeFocus, 30000, "the chosen year")
            picker.cancelButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav._dialogs.length === 0, 30000)
            compare(screen.browse.filter.year, 2018)

            chip("year", 0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(chip("year", 8), "label", "2010s", 30000)
            verify(chip("year", 0).selected)
            reload()
        }

        function test_aFailedFirstLoadShowsItsTextAndRetry() {
            standIns.failFilmPagesFrom = 1
            open("movie", false)
            reload()
            const view = findChild(screen, "browse_error")
            verify(view.visible)
            verify(view.message !== "")
            compare(findChild(view, "error_retry").Accessible.name, "Retry")
            standIns.failFilmPagesFrom = 0
            findChild(view, "error_retry").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.browse.items.count === 20, 30000)
            verify(!view.visible)
        }
    }
}
