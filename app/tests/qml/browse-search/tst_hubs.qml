import QtQuick
import QtTest
import App

// The compact hubs driven by remote keys, inside a stand-in of the shell's content area: arrows
// no control takes move focus within it, and an edge returns to the navigation.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: area
        FocusScope {
            id: scope
            property alias hub: loader.item
            property Component hubComponent: null
            width: 1280
            height: 720
            focus: true
            Loader {
                id: loader
                anchors.fill: parent
                focus: true
                sourceComponent: scope.hubComponent
            }
            Keys.onPressed: event => {
                const key = event.key
                if (key !== Qt.Key_Left && key !== Qt.Key_Right && key !== Qt.Key_Up && key !== Qt.Key_Down) return
                event.accepted = true
                const focused = Routes.activeFocusItem(scope)
                const next = focused ? TvFocus.nextInDirection(scope, focused, key) : null
                if (next) next.forceActiveFocus(Qt.TabFocusReason)
                else root.returns++
            }
        }
    }
    Component {
        id: catalogHub
        TvCatalogHubScreen { returnToSidebar: () => root.returns++ }
    }
    Component {
        id: libraryHub
        TvLibraryHubScreen { returnToSidebar: () => root.returns++ }
    }
    Component {
        id: liveHub
        TvLiveHubScreen { returnToSidebar: () => root.returns++ }
    }

    TestCase {
        name: "Hubs"
        when: windowShown
        visible: true

        property var scope: null
        property var hub: null

        function open(component) {
            root.returns = 0
            scope = createTemporaryObject(area, root, { hubComponent: component })
            scope.forceActiveFocus()
            hub = scope.hub
            tryVerify(() => hub.segmentNode(0) && hub.segmentNode(0).activeFocus, 30000, "the selected segment takes focus")
        }
        function init() { AppTheme.locale = "en" }
        function focusedItem() { return Routes.activeFocusItem(root) }
        function focusIsInPage(index) {
            const focused = focusedItem()
            return focused !== null && TvFocus.isWithin(focused, hub.tabContainer(index))
        }

        function test_pagesAreBuiltOnFirstSelectionAndKept() {
            open(catalogHub)
            compare(hub.segments.length, 4)
            verify(hub.page(0) !== null)
            compare(hub.page(0).objectName, "hub_browse_movies")
            compare(hub.page(0).mediaType, "movie")
            compare(hub.page(0).autofocusFirst, false)
            for (let i = 1; i < 4; ++i) compare(hub.page(i), null, "page " + i + " waits for its segment")
            compare(hub.tabContainer(0).objectName, "CatalogHubTab_0")
            compare(hub.segmentNode(2).objectName, "CatalogHubSegment_2")
            tryVerify(() => standIns.requests("/discover/movie") > 0, 30000)
            const tvRequests = standIns.requests("/discover/tv")

            // Arrows along the bar change no page.
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            verify(hub.segmentNode(2).activeFocus)
            compare(hub.selectedIndex, 0)
            compare(hub.page(2), null)

            // Down enters the selected page (Movies), not the focused segment's.
            keyClick(Qt.Key_Down)
            tryVerify(() => focusIsInPage(0), 30000)

            hub.segmentNode(1).forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(hub.selectedIndex, 1)
            verify(hub.segmentNode(1).activeFocus, "activation leaves focus on the segment")
            verify(hub.page(1) !== null)
            compare(hub.page(1).objectName, "hub_browse_tv")
            compare(hub.page(1).title, "TV Shows")
            tryVerify(() => standIns.requests("/discover/tv") > tvRequests, 30000)
            verify(!hub.page(0).visible)
            verify(!hub.tabContainer(0).enabled, "a hidden page takes no focus")

            // Back to Movies: the same page, nothing reloaded.
            const movies = hub.page(0)
            const movieRequests = standIns.requests("/discover/movie")
            hub.segmentNode(0).forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(hub.page(0), movies)
            keyClick(Qt.Key_Return)
            wait(50)
            compare(standIns.requests("/discover/movie"), movieRequests)
            compare(hub.page(3), null)
        }

        function test_barEdges() {
            open(catalogHub)
            keyClick(Qt.Key_Left)
            compare(root.returns, 1, "left on the first segment")
            for (let i = 0; i < 3; ++i) keyClick(Qt.Key_Right)
            verify(hub.segmentNode(3).activeFocus)
            keyClick(Qt.Key_Right)
            verify(hub.segmentNode(3).activeFocus, "right on the last segment is held")
            compare(root.returns, 1)
            keyClick(Qt.Key_Up)
            compare(root.returns, 2, "up on any segment")
        }

        function test_libraryAndLiveSegments() {
            AppTheme.locale = "vi"
            open(libraryHub)
            compare(hub.segments.map(s => s.label), ["Danh sách của tôi", "Lịch sử", "AniList"])
            compare(hub.segmentNode(0).objectName, "LibraryHubSegment_0")
            compare(hub.page(0).objectName, "hub_library_my_list")
            open(liveHub)
            compare(hub.segments.map(s => s.label), ["Thể thao", "Truyền hình trực tiếp"])
            compare(hub.tabContainer(1).objectName, "LiveHubTab_1")
            AppTheme.locale = "zh"
            open(catalogHub)
            compare(hub.segments.map(s => s.label), ["电影", "剧集", "动漫", "亚洲剧"])
        }
    }
}
