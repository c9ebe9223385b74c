import QtQuick
import QtQuick.Window
import QtTest
import App

// History and My List over the real holders: badges, the grids' columns and edges (a single My
// List title in the grid too), autofocus, Clear and the empty views.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    FocusScope {
        id: area
        anchors.fill: parent
        focus: true
        Keys.onPressed: event => {
            const key = event.key
            if (key !== Qt.Key_Left && key !== Qt.Key_Right && key !== Qt.Key_Up && key !== Qt.Key_Down) return
            event.accepted = true
            const focused = Routes.activeFocusItem(area)
            const next = focused ? TvFocus.nextInDirection(area, focused, key) : null
            if (next) next.forceActiveFocus(Qt.TabFocusReason)
            else root.returns++
        }
    }
    Component { id: historyPage; TvHistoryScreen {} }
    Component { id: myListPage; TvMyListScreen {} }

    TestCase {
        name: "Library"
        when: windowShown
        visible: true

        property var screen: null

        // The grid's available width is `inner` (the page adds its side margins).
        function open(component, properties, inner) {
            root.returns = 0
            screen = createTemporaryObject(component, area, Object.assign({
                width: (inner || 1152) + 128, height: 720, returnToSidebar: () => root.returns++ }, properties || {}))
            if (screen.focus) area.forceActiveFocus()  // as the shell activates its content
            return screen
        }
        function card(prefix, index) {
            screen.grid.positionViewAtIndex(index, GridView.Contain)
            return findChild(screen.grid, prefix + index)
        }
        function badge() { return findChild(screen, "library_badge").text }
        function shoot(name) {
            if (!screenshotDir) return
            wait(300)
            grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }

        function init() {
            AppTheme.locale = "en"
            live.emptyLibrary()
            area.forceActiveFocus()
        }

        function test_historyGridClearAndEmpty() {
            for (let i = 1; i <= 12; ++i) live.watch(i, "Harbour Lights " + i)
            open(historyPage, {}, 1000)
            compare(screen.grid.columns, 5)
            compare(badge(), "12 Watched")
            card("history_card_", 5).forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1)
            card("history_card_", 6).forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(card("history_card_", 5).activeFocus)
            shoot("history")

            const clear = findChild(screen, "history_clear")
            verify(clear.visible)
            clear.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(screen.library, "count", 0, 30000)
            compare(root.returns, 2, "focus goes back to the navigation")
            verify(!clear.visible)
            verify(findChild(screen, "history_empty").visible)
            compare(badge(), "0 Watched")
            // The positions' box is emptied after the history's, whose change the page shows first.
            tryVerify(() => live.savedPositionMs(3) === 0, 30000, "saved playback positions are gone")
        }

        function test_historyAutofocusOnlyWhenAsked() {
            live.watch(1, "Harbour Lights")
            open(historyPage, { autofocusFirst: false })
            const focused = Routes.activeFocusItem(root)
            verify(!focused || !TvFocus.isWithin(focused, screen))
            open(historyPage, { autofocusFirst: true, focus: true })
            tryVerify(() => card("history_card_", 0).activeFocus, 30000)
        }

        function test_myListOneManyAndBadges() {
            open(myListPage)
            compare(badge(), "0 Titles")
            verify(findChild(screen, "mylist_empty").visible)

            live.addToMyList(1, "Moonlit Garden")
            compare(badge(), "1 Title")
            // One title is the grid's first cell, not a card of its own in the middle.
            tryVerify(() => card("mylist_card_", 0) !== null && screen.grid.visible, 30000)
            const single = card("mylist_card_", 0)
            compare(single.width, screen.grid.cardWidth)
            verify(single.mapToItem(screen, 0, 0).x < 100, "at the grid's start")
            single.forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1)
            shoot("mylist-one")

            for (let i = 2; i <= 9; ++i) live.addToMyList(i, "Moonlit Garden " + i)
            compare(badge(), "9 Titles")
            AppTheme.locale = "vi"
            compare(badge(), "9 nội dung")
            AppTheme.locale = "zh"
            compare(badge(), "9 部作品")
            AppTheme.locale = "en"
            open(myListPage, { autofocusFirst: true, focus: true }, 1000)
            compare(screen.grid.columns, 4)
            tryVerify(() => card("mylist_card_", 0).activeFocus, 30000)
            card("mylist_card_", 4).forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1)
            shoot("mylist-many")
        }
    }
}
