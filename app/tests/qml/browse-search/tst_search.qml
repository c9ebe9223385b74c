import QtQuick
import QtTest
import App

// The search page driven by remote keys over the TMDB stand-in.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: page
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: TvSearchScreen { returnToSidebar: () => root.returns++ }
        }
    }

    TestCase {
        name: "Search"
        when: windowShown
        visible: true

        property var nav: null
        property var screen: null

        function init() {
            AppTheme.locale = "en"
            root.returns = 0
            nav = createTemporaryObject(page, root)
            nav.forceActiveFocus()
            screen = nav.currentItem
            verify(screen.search.available)
            tryVerify(() => screen.searchBar.activeFocus, 30000, "the bar takes initial focus")
        }
        function type(text) {
            for (const c of text) keyClick(c)
        }
        function enterInput() {
            screen.searchBar.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(screen.input.activeFocus)
        }

        function test_typingSearchesOnceTypingPauses() {
            const before = standIns.requests("/search/multi")
            enterInput()
            type("Tide")
            verify(screen.search.isLoading)
            tryVerify(() => !screen.search.isLoading && screen.search.results.count > 0, 30000)
            compare(standIns.requests("/search/multi"), before + 1)
            verify(screen.grid.visible)
            keyClick(Qt.Key_Down)
            verify(screen.searchBar.activeFocus && !screen.input.activeFocus, "down leaves the input for the bar")
            compare(screen.input.text, "Tide")

            keyClick(Qt.Key_Left)
            compare(root.returns, 1, "left on the bar")
            for (const name of ["search_scope_moviesAndTv", "search_suggestion_0"]) {
                findChild(screen, name).forceActiveFocus()
                keyClick(Qt.Key_Left)
            }
            compare(root.returns, 3)
            // The grid makes its cards at its next polish, not when the results arrive.
            tryVerify(() => findChild(screen.grid, "search_card_0") !== null, 30000)
            const firstCard = findChild(screen.grid, "search_card_0")
            firstCard.forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 4, "the first card of a line")
        }

        function test_enterAndEscapeReturnToTheBar() {
            enterInput()
            type("Ti")
            const before = standIns.requests("/search/multi")
            keyClick(Qt.Key_Return)
            verify(screen.searchBar.activeFocus && !screen.input.activeFocus)
            tryVerify(() => !screen.search.isLoading, 30000)
            wait(500)
            compare(standIns.requests("/search/multi"), before + 1, "enter drops the pending debounce")

            enterInput()
            keyClick(Qt.Key_Escape)
            verify(screen.searchBar.activeFocus && !screen.input.activeFocus)
        }

        function test_aClosingKeyboardReturnsToTheBar() {
            enterInput()
            screen.bottomInset = 280
            verify(screen.input.activeFocus)
            screen.bottomInset = 0
            verify(screen.searchBar.activeFocus && !screen.input.activeFocus)
        }

        function test_suggestionsClearAndNoResults() {
            const before = standIns.requests("/search/multi")
            findChild(screen, "search_suggestion_2").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(screen.input.text, "Stranger Things")
            compare(screen.search.query, "Stranger Things", "searched at once, not after the debounce")
            tryVerify(() => standIns.requests("/search/multi") === before + 1, 30000)
            tryVerify(() => !screen.search.isLoading, 30000)

            AppTheme.locale = "zh"
            tryCompare(findChild(screen, "search_no_results"), "text", "未找到 \"Stranger Things\" 的结果", 30000)
            verify(findChild(screen, "search_no_results").visible)

            const clear = findChild(screen, "search_clear")
            verify(clear.visible)
            clear.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(screen.input.text, "")
            compare(screen.search.query, "")
        }

        function test_aFailedSearchShowsItsTextAndRetry() {
            standIns.failSearches(404, 1)
            enterInput()
            type("Tide")
            keyClick(Qt.Key_Return)
            const view = findChild(screen, "search_error")
            tryVerify(() => view.visible, 30000)
            verify(view.message !== "")
            verify(!findChild(screen, "search_no_results").visible)
            findChild(view, "error_retry").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.search.results.count > 0, 30000)
            verify(!view.visible)
        }
    }
}
