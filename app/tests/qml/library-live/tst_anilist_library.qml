import QtQuick
import QtQuick.Window
import QtTest
import App

// The AniList page over the real link and list holders, AniList's GraphQL stand-in behind them:
// the invitation, the list by status with scores and progress, "+1 Ep", Refresh while loading,
// the grid's columns and edges, and the empty status in two languages.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0
    property int ups: 0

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
    Component { id: anilistPage; TvAnilistLibraryScreen {} }

    TestCase {
        name: "AnilistLibrary"
        when: windowShown
        visible: true

        property var nav: null
        property var screen: null

        function named(item, name) {
            if (!item) return null
            if (item.objectName === name) return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = named(children[i], name)
                if (found) return found
            }
            return null
        }
        // The grid's available width is `inner` (the page adds its side margins).
        function open(inner) {
            root.returns = 0
            root.ups = 0
            screen = createTemporaryObject(anilistPage, nav.currentItem, {
                width: (inner || 1152) + 128, height: 720,
                returnToSidebar: () => root.returns++, arrowUp: () => root.ups++ })
            return screen
        }
        function card(index) {
            screen.grid.positionViewAtIndex(index, GridView.Contain)
            return named(screen.grid, "anilist_card_" + index)
        }
        function button(index) {
            screen.grid.positionViewAtIndex(index, GridView.Contain)
            return named(screen.grid, "anilist_plus_one_" + index)
        }
        function shoot(name) {
            if (!screenshotDir) return
            wait(300)
            grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }
        function linkWithEntries() {
            // Most recently changed first: 1, 2, 3, 4, 5.
            live.setAnilistEntry('{"mediaId":1,"status":"CURRENT","progress":11,"score":8.0,"updatedAt":500}')
            live.setAnilistEntry('{"mediaId":2,"status":"CURRENT","score":7.5,"updatedAt":400}')
            live.setAnilistEntry('{"mediaId":3,"status":"CURRENT","progress":3,"score":0,"updatedAt":300}')
            live.setAnilistEntry('{"mediaId":4,"status":"CURRENT","progress":1,"updatedAt":200}')
            live.setAnilistEntry('{"mediaId":5,"status":"CURRENT","progress":7,"updatedAt":100}')
            live.setAnilistEntry('{"mediaId":6,"status":"PLANNING","updatedAt":50}')
            live.linkAnilistAccount()
            live.refreshAnilist()
        }

        function init() {
            AppTheme.locale = "en"
            live.signOut()
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
        }

        function test_invitation() {
            open()
            const invite = named(screen, "anilist_invite")
            verify(invite.visible)
            const connect = named(screen, "anilist_connect")
            verify(!connect.activeFocus, "nothing takes focus on its own")
            shoot("anilist_invitation")
            connect.forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(root.returns, 1)
            keyClick(Qt.Key_Up)
            compare(root.ups, 1)
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.depth === 2 && nav.currentItem.objectName === "TvAnilistLinkScreen", 30000)
            nav.popPage(null)
            tryVerify(() => nav.depth === 1, 30000)
            // Linked: the list shows by itself.
            linkWithEntries()
            tryVerify(() => !invite.visible && screen.anilist.entries.count === 5, 30000)
        }

        function test_listScoresProgressAndColumns() {
            linkWithEntries()
            open(1000)
            tryVerify(() => screen.anilist.entries.count === 5, 30000)
            compare(screen.anilist.viewerName, "Mika")
            compare(screen.anilist.badge, "5 Titles")
            compare(screen.grid.columns, 4)
            shoot("anilist_list")
            const scores = [0, 1, 2, 3].map(i => named(card(i), "anilist_card_score"))
            compare(scores.map(s => s.visible), [true, true, false, false])
            compare(named(card(0), "anilist_card_score_text").text, "8")
            compare(named(card(1), "anilist_card_score_text").text, "7.5")
            compare(named(card(1), "anilist_card_progress").text, "Ep 0 / 12")
            compare(named(card(4), "anilist_card_progress").text, "Ep 7 / ?")

            // Left from a line's first card and its button goes to the navigation; not from the second.
            for (const item of [card(4), button(4), card(0)]) {
                item.forceActiveFocus()
                const before = root.returns
                keyClick(Qt.Key_Left)
                compare(root.returns, before + 1)
            }
            card(1).forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(card(0).activeFocus)
            named(screen, "anilist_status_0").forceActiveFocus()
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Up)
            compare(root.ups, 1)

            // "+1 Ep" one short of the total: completed, out of Watching.
            button(0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.anilist.entries.count === 4, 30000)
            compare(screen.anilist.badge, "4 Titles")
            tryVerify(() => live.anilistEntry(1).indexOf('"COMPLETED"') >= 0, 30000)
            // Without progress: episode 1.
            const row = [0, 1, 2, 3].find(i => card(i).title === "Anime 2")
            button(row).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => JSON.parse(live.anilistEntry(2)).progress === 1, 30000)
            named(screen, "anilist_status_2").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(screen.anilist.badge, "1 Title")
        }

        function test_refreshInertWhileLoading() {
            linkWithEntries()
            open()
            tryVerify(() => screen.anilist.entries.count === 5, 30000)
            const hold = live.holdAnilist("collection")
            const refresh = named(screen, "anilist_refresh")
            refresh.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.anilist.isLoading && live.anilistHeld() === 1, 30000)
            const requests = live.anilistRequests("collection")
            verify(named(screen, "anilist_refresh_progress").visible)
            verify(screen.grid.visible, "loading keeps the grid")
            keyClick(Qt.Key_Return)
            wait(100)
            compare(live.anilistRequests("collection"), requests)
            live.releaseAnilist(hold)
            tryVerify(() => !screen.anilist.isLoading, 30000)
        }

        function test_emptyStatus() {
            linkWithEntries()
            open()
            tryVerify(() => screen.anilist.entries.count === 5, 30000)
            named(screen, "anilist_status_4").forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(named(screen, "anilist_empty").visible)
            compare(named(screen, "anilist_empty_text").text, "Dropped — 0 Titles")
            AppTheme.locale = "vi"
            compare(named(screen, "anilist_empty_text").text, "Đã bỏ — 0 nội dung")
            AppTheme.locale = "zh"
            compare(named(screen, "anilist_empty_text").text, "弃番 — 0 部作品")
            named(screen, "anilist_status_0").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(named(card(1), "anilist_card_progress").text, "第 0 / 12 集")
            shoot("anilist_list_zh")
        }
    }
}
