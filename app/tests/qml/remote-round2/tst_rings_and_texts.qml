import QtQuick
import QtTest
import App

// Over the stand-in world at 1280 x 720: a focused control's ring drawn whole (the navigation
// rails, the AniList editor's buttons), labels whole in Vietnamese, the current hub in view on a
// crowded top bar, the Back button of a title page on screen, card badges inside their card, a
// single My List title in the grid, and open hubs that follow a language change at once.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }
    Binding { target: AppTheme; property: "locale"; value: Themes.resolveLocale(SettingsProvider.localeCode) }

    Component {
        id: chromeComponent
        TvNavChrome { height: 720 }
    }
    Component {
        id: stackComponent
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: Item {}
        }
    }
    Component { id: detailPage; TvDetailScreen {} }
    Component { id: coverPage; FocusScope { focus: true } }
    Component { id: myListPage; TvMyListScreen {} }
    Component { id: browsePage; TvFilteredBrowseScreen {} }
    Component {
        id: cardComponent
        TvMovieCard { x: 200; y: 200 }
    }

    TestCase {
        name: "RingsAndTexts"
        when: windowShown
        visible: true

        function init() {
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setDarkMode(true)
            SettingsProvider.setLocaleCode("en")
        }

        function find(item, name) {
            if (!item) return null
            if (item.objectName === name && item.visible) return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = find(item.children[i], name)
                if (hit) return hit
            }
            return null
        }
        function findText(item, text) {
            if (!item) return null
            if (item.text === text && item.visible) return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = findText(item.children[i], text)
                if (hit) return hit
            }
            return null
        }
        function shoot(name) {
            if (!screenshotDir) return
            wait(400)
            grabImage(root).save(screenshotDir + "/remote-round2-" + name + ".png")
        }
        // Where `item` is drawn (its own scale and its parents' included), in the window.
        function drawn(item) {
            const a = item.mapToItem(null, 0, 0)
            const b = item.mapToItem(null, item.width, item.height)
            return Qt.rect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y))
        }
        function inside(box, area) {
            return box.x >= area.x - 0.5 && box.y >= area.y - 0.5
                && box.x + box.width <= area.x + area.width + 0.5 && box.y + box.height <= area.y + area.height + 0.5
        }
        function describe(r) { return "(" + r.x.toFixed(1) + ", " + r.y.toFixed(1) + ", " + r.width.toFixed(1) + " x " + r.height.toFixed(1) + ")" }
        // The focused control, grown to its focus scale with its ring, is drawn whole inside every
        // clipping parent and the window.
        function verifyWhole(control, label) {
            tryVerify(() => control.activeFocus, 30000, label + " has the focus")
            tryVerify(() => Math.abs(control.scale - control._targetScale) < 0.001, 30000, label + " has grown")
            tryVerify(() => !world.scrolling(control), 30000, label + "'s reveal ends")
            const box = drawn(control)
            verify(inside(box, Qt.rect(0, 0, root.width, root.height)), label + " drawn at " + describe(box) + " is off the window")
            for (let p = control.parent; p; p = p.parent) {
                if (!p.clip) continue
                const shown = drawn(p)
                verify(inside(box, shown), label + " drawn at " + describe(box) + " is cut by " + String(p).split("(")[0]
                       + " at " + describe(shown))
            }
        }

        // ---- rings and labels of the navigation -------------------------------------------

        function test_railRingsAndLabels_data() {
            return [
                { tag: "classic sidebar, expanded", preset: 0, expanded: true, width: 240 },
                { tag: "classic sidebar, collapsed", preset: 0, expanded: false, width: 72 },
                { tag: "kinetic rail, expanded", preset: 4, expanded: true, width: 216 },
            ]
        }
        function test_railRingsAndLabels(data) {
            SettingsProvider.setLocaleCode("vi")
            const chrome = createTemporaryObject(chromeComponent, root, {
                preset: data.preset, expanded: data.expanded, width: data.width,
                destinations: Themes.destinations("expanded", "vi"), selectedHub: "home" })
            tryVerify(() => chrome.itemAt(10) !== null, 30000)
            for (let i = 0; i < 11; ++i) {
                const item = chrome.itemAt(i)
                item.forceActiveFocus()
                verifyWhole(item, item.modelData.hubId)
                if (!data.expanded) continue
                // Its label whole ("Truyền hình trực tiếp" is not cut).
                const label = findText(item, item.modelData.label)
                verify(label, "a label")
                verify(!label.truncated, "'" + item.modelData.label + "' is whole")
            }
            if (data.preset === 0 && data.expanded) shoot("sidebar-expanded-vi")
        }

        // The current hub's item shows whole (grown, while it has the focus) on a top bar that
        // cannot hold every item; focus on the bar (at its other end) then back in the content
        // brings it back into view.
        function test_topBarKeepsTheCurrentHubInView_data() {
            return [
                { tag: "cinema, Vietnamese", preset: 1, hub: "settings", locale: "vi" },
                { tag: "cinema, Vietnamese, history", preset: 1, hub: "history", locale: "vi" },
                { tag: "deck, Vietnamese", preset: 2, hub: "settings", locale: "vi" },
                { tag: "ambient, Vietnamese", preset: 3, hub: "settings", locale: "vi" },
            ]
        }
        function test_topBarKeepsTheCurrentHubInView(data) {
            const chrome = createTemporaryObject(chromeComponent, root, {
                preset: data.preset, width: 1280, height: 64,
                destinations: Themes.destinations("expanded", data.locale), selectedHub: data.hub })
            tryVerify(() => chrome.itemAt(10) !== null, 30000)
            const list = chrome.itemAt(0).parent.parent.parent  // item < row < content < list
            verify(list.contentWidth > list.width, "the bar cannot hold every item")
            const index = chrome.destinations.findIndex(d => d.hubId === data.hub)
            const current = chrome.itemAt(index)
            const shownWhole = () => inside(drawn(current), drawn(list))
            tryVerify(shownWhole, 30000, "the current hub's item is in view")
            chrome.itemAt(index === 0 ? 10 : 0).forceActiveFocus()
            tryVerify(() => !shownWhole(), 30000, "the focus at the other end scrolls it away")
            root.forceActiveFocus()
            tryVerify(shownWhole, 30000, "back in view once the focus left the bar")
        }

        // ---- title page, AniList editor --------------------------------------------------------

        function openDetail(item) {
            const nav = createTemporaryObject(stackComponent, root)
            nav.forceActiveFocus()
            nav.pushPage(detailPage, { item: item })
            tryVerify(() => nav.depth === 2, 30000)
            tryVerify(() => find(nav.currentItem, "detail_title") !== null, 30000)
            return nav
        }

        // Opened, and shown again once a page over it (the player) has closed: the page is at
        // its top, not scrolled to centre the focused Play.
        function test_titlePageOpensWithItsBackButtonOnScreen_data() {
            return [{ tag: "opened", covered: false }, { tag: "uncovered", covered: true }]
        }
        function test_titlePageOpensWithItsBackButtonOnScreen(data) {
            const nav = openDetail({ id: 1001, title: "Title 1001", media_type: "movie" })
            const play = find(nav.currentItem, "detail_play")
            tryVerify(() => play && play.activeFocus, 30000)
            if (data.covered) {
                nav.pushPage(coverPage)
                tryVerify(() => nav.depth === 3 && !play.activeFocus, 30000)
                wait(300)
                nav.popPage(null)
                tryVerify(() => nav.depth === 2 && play.activeFocus, 30000)
            }
            // The page shown brings its focused control into view a couple of frames later.
            let framesShown = false
            Routes.afterFrames(nav, 3, () => { framesShown = true })
            tryVerify(() => framesShown && !world.scrolling(nav), 30000, "the reveal ends")
            const back = find(nav.currentItem, "detail_back")
            const box = drawn(back)
            verify(box.y >= 0, "Back drawn at " + describe(box))
            shoot("title-page-top-" + data.tag)
        }

        function test_anilistEditorRingsAreWhole() {
            const nav = openDetail({ id: 21, title: "Song of the Sea Wind", media_type: "anilist" })
            find(nav.currentItem, "detail_content").showTvAnilistEntryDialog(12, false)
            tryVerify(() => nav._dialogs.length === 1 && nav._dialogs[0].popup.opened, 30000)
            const dialog = nav._dialogs[0].popup
            for (const name of ["anilist_save", "anilist_cancel", "anilist_status_0", "anilist_progress_increment"]) {
                const control = find(dialog.contentItem, name)
                control.forceActiveFocus()
                verifyWhole(control, name)
                if (name === "anilist_save") shoot("anilist-editor-save")
            }
            dialog.close()
        }

        // ---- cards ---------------------------------------------------------------------------

        function test_aClassicCardKeepsAMalformedDateInsideIt() {
            const card = createTemporaryObject(cardComponent, root, { item: {
                id: 77, title: "Markup Film", media_type: "movie", poster_path: "/poster-1001.png",
                release_date: "<font color=\"red\">RED</font> and a very long text 2019-01-01" } })
            const badge = find(card, "yearBadge")
            verify(badge)
            tryVerify(() => badge.width > 0, 30000)
            verify(inside(drawn(badge), drawn(card)), "the badge at " + describe(drawn(badge)) + " stays in the card at " + describe(drawn(card)))
        }

        // A grid's first card, focused and grown (most in the classic look), is drawn whole
        // inside the grid's clip.
        function test_aGridsFirstCardRingIsWhole_data() {
            return [
                { tag: "My List, classic", preset: 0, page: myListPage, card: "mylist_card_0" },
                { tag: "Movies, classic", preset: 0, page: browsePage, card: "browse_card_0", properties: { mediaType: "movie" } },
            ]
        }
        function test_aGridsFirstCardRingIsWhole(data) {
            SettingsProvider.setUiTheme(data.preset)
            const title = { id: 1001, title: "The Lantern Keeper", media_type: "movie", poster_path: "/poster-1001.png" }
            if (HomeFeed.favoriteKeys.indexOf(HomeFeed.itemKey(title)) < 0) HomeFeed.toggleMyList(title)
            const page = createTemporaryObject(data.page, root, Object.assign({ width: 1280, height: 720 }, data.properties || {}))
            tryVerify(() => find(page, data.card) !== null, 30000)
            const card = find(page, data.card)
            card.forceActiveFocus()
            verifyWhole(card, data.card)
            shoot("grid-first-card-" + data.card + "-" + data.preset)
        }
    }
}
