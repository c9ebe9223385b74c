import QtQuick
import QtQuick.Window
import QtTest
import App

// The IPTV page over the edge stand-in's playlist: groups, search, columns by window width,
// opening channels (recorded once as recent) and refusing addresses that are not http(s).
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: stack
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: FocusScope {
                id: area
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
        }
    }
    Component {
        id: iptvPage
        TvIptvScreen {}
    }

    TestCase {
        name: "Iptv"
        when: windowShown
        visible: true

        property var nav: null
        property var screen: null

        function entry(name, group, number, url, logo) {
            return "#EXTINF:-1 tvg-id=\"" + name + "\"" + (number ? " tvg-chno=\"" + number + "\"" : "")
                   + (logo ? " tvg-logo=\"" + logo + "\"" : "") + " group-title=\"" + group + "\"," + name + "\n"
                   + (url || "https://tv.example/" + encodeURIComponent(name) + ".m3u8") + "\n"
        }
        function playlist(entries) { live.setPlaylist("#EXTM3U\n" + entries.join("")) }

        function open(properties) {
            root.returns = 0
            screen = createTemporaryObject(iptvPage, nav.currentItem, Object.assign({
                width: 1280, height: 720, returnToSidebar: () => root.returns++ }, properties || {}))
            tryVerify(() => !screen.iptv.isLoading, 30000)
            screen.iptv.loadChannels(true)  // the service keeps the playlist for 15 minutes
            tryVerify(() => !screen.iptv.isLoading, 30000)
            return screen
        }
        function card(index) {
            screen.grid.positionViewAtIndex(index, GridView.Contain)
            return findChild(screen.grid, "iptv_card_" + index)
        }
        function groupLabels() {
            const labels = []
            for (let i = 0; ; ++i) {
                const chip = findChild(screen, "iptv_group_" + i)
                if (!chip) return labels
                labels.push(chip.label)
            }
        }
        function shoot(name) {
            if (!screenshotDir) return
            wait(300)
            grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }

        function init() {
            AppTheme.locale = "en"
            live.clearLaunches()
            live.playerPage = Qt.resolvedUrl("RecordedPlayer.qml")
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
        }

        function test_groupsSearchAndCount() {
            playlist([entry("Harbour News", "News", "101"), entry("Goal TV", "Sports", "7"),
                      entry("Evening News", "News"), entry("Cartoon Bay", "Kids"), entry("Everything", "All")])
            open()
            compare(groupLabels(), ["All", "News", "Sports", "Kids"])
            compare(screen.iptv.channels.count, 5)

            findChild(screen, "iptv_group_1").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(screen.iptv.channels.count, 2)
            screen.iptv.selectGroup("All")

            // Typing into the field: a number finds its channel, any case, and the badge follows.
            findChild(screen, "iptv_search").forceActiveFocus()
            keyClick(Qt.Key_Return)
            const input = findChild(screen, "iptv_search_input")
            verify(input.activeFocus)
            keyClick(Qt.Key_1)
            keyClick(Qt.Key_0)
            compare(screen.iptv.searchQuery, "10")
            compare(screen.iptv.channels.count, 1)
            compare(findChild(screen, "iptv_count").text, "1 channels")
            keyClick(Qt.Key_Down)
            verify(!input.activeFocus)
            screen.iptv.setSearchQuery("NEWS")
            compare(screen.iptv.channels.count, 2)
            screen.iptv.setSearchQuery("   ")
            compare(screen.iptv.channels.count, 5, "blanks filter nothing")

            input.text = "cartoon"
            compare(screen.iptv.channels.count, 1)
            findChild(screen, "iptv_clear").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(input.text, "")
            compare(screen.iptv.searchQuery, "")
            compare(screen.iptv.channels.count, 5)
        }

        function test_columnsFollowTheWindowWidth() {
            const entries = []
            for (let i = 0; i < 12; ++i) entries.push(entry("Channel " + i, "News"))
            playlist(entries)
            open({ windowWidth: 1599 })
            compare(screen.columns, 4)
            screen.windowWidth = 1600
            compare(screen.columns, 5)
            card(5).forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1)
            card(6).forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(card(5).activeFocus)
            findChild(screen, "iptv_group_0").forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 2)
        }

        function test_openingChannelsAndRefusedAddresses() {
            playlist([entry("Harbour News", "News", "101"), entry("Goal TV", "Sports")])
            open()
            card(0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(nav, "depth", 2, 30000)
            nav.popPage(null)
            tryCompare(nav, "depth", 1, 30000)
            card(0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(nav, "depth", 2, 30000)
            nav.popPage(null)
            const launches = live.launches()
            compare(launches.length, 2)
            compare(launches[0].title, "Harbour News")
            compare(launches[0].subtitle, "News")
            compare(launches[0].mediaType, "sports")
            compare(launches[0].sources, ["News"])
            tryVerify(() => live.recentChannels().length === 1, 30000)
            compare(live.recentChannels(), ["Harbour News"], "opened twice, recorded once")
        }

        function test_refusedSchemesNeverPlay() {
            // The app's own parser keeps only web addresses; a recent channel stored by an older
            // build, or another parser, may carry anything: the launcher checks again.
            const before = live.recentChannels().length
            for (const url of ["file:///etc/passwd", "rtmp://tv.example/live", "/live/stream.m3u8"]) {
                verify(!live.openChannel(nav.currentItem, "Odd " + url, url), url)
            }
            compare(live.launches().length, 0)
            compare(nav.depth, 1)
            compare(live.recentChannels().length, before)
        }

        function test_errorAndLogoPlaceholder() {
            playlist([entry("Harbour News", "News", "", "", "ftp://logos.example/a.png")])
            open()
            const placeholder = findChild(card(0), "logo_placeholder")
            verify(placeholder.visible, "a logo that is not http(s) shows the placeholder")
            shoot("iptv-logo-placeholders")
            live.failNext("iptv", 404, "gone", 1)
            screen.iptv.loadChannels(true)
            tryVerify(() => !screen.iptv.isLoading, 30000)
            verify(findChild(screen, "iptv_error").visible)
            compare(screen.grid.visible, false)
            screen.iptv.selectGroup("All")
            verify(!findChild(screen, "iptv_error").visible)
            compare(screen.iptv.channels.count, 1, "the channels of the last good load stay")
        }
    }
}
