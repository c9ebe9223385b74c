import QtQuick
import QtTest
import App

// The app driven as with a remote, over the stand-in world: routes of arrows, OK and Back (the
// table below) through every hub, a title page, the person page, search, settings changes,
// sign-in and the AniList link. After every key exactly one shown, enabled control on the
// current page (or dialog) holds the focus, on screen. Then, for each hub and each change that
// rebuilds it, the focused control keeps the focus.
Item {
    id: root
    width: 1280
    height: 720

    // What the root application does: the skin and language of the settings.
    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }
    Binding { target: AppTheme; property: "locale"; value: Themes.resolveLocale(SettingsProvider.localeCode) }

    Navigator {
        id: navigator
        anchors.fill: parent
        focus: true
        initialItem: TvShellScreen {
            exitApp: () => {}
            Component.onCompleted: checkForUpdate = null
        }
    }

    TestCase {
        id: test
        name: "FocusWalk"
        when: windowShown
        visible: true

        property var shell: null
        readonly property var keyNames: ({
            Up: Qt.Key_Up, Down: Qt.Key_Down, Left: Qt.Key_Left, Right: Qt.Key_Right,
            OK: Qt.Key_Return, Back: Qt.Key_Escape
        })

        function initTestCase() {
            shell = navigator.get(0)
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setNavLayoutMode(0)
            SettingsProvider.setLocaleCode("en")
            ShellFocusRequest.value += 1
            tryVerify(() => focusIn("nav:home"), 5000, "the splash's end puts the focus on Home")
            settle("start")
            // Something in History and My List: a title opened and put on the list.
            for (const step of ["see>item:homeRow_trending", "Right>hub:home", "Down>item:homeRow_trending", "OK", "see>page:TvDetailScreen", "Right>item:detail_my_list",
                                "OK", "Back"])
                run(step)
        }

        // ---- the invariant -------------------------------------------------------------

        function controlOf(item) {
            while (item && !item.activeFocusOnTab) item = item.parent
            return item
        }
        function inDialog(item) {
            for (let p = item; p; p = p.parent)
                if (String(p).startsWith("QQuickPopupItem")) return true
            return false
        }
        function describe(item) {
            if (!item) return "nothing"
            const path = []
            for (let p = item; p && path.length < 6; p = p.parent) path.push(p.objectName || String(p).split("(")[0])
            return path.join(" < ")
        }
        function focusProblem() {
            const focused = Routes.activeFocusItem(root)
            if (!focused) return "nothing has focus"
            const control = controlOf(focused)
            if (!control) return "focus on a container: " + describe(focused)
            if (!control.visible || !control.enabled) return "focus on a hidden or disabled control: " + describe(control)
            if (!inDialog(control) && !Routes.isCurrentRoute(control)) return "focus under a covered page: " + describe(control)
            const at = control.mapToItem(null, 0, 0)
            if (at.x + control.width <= 0 || at.y + control.height <= 0 || at.x >= root.width || at.y >= root.height)
                return "focus off screen: " + describe(control) + " at " + at.x + "," + at.y
            return ""
        }
        // The invariant holds shortly after a key and still holds a moment later (a late
        // autofocus or rebuild would take it away).
        function settle(label) {
            let problem = ""
            for (let i = 0; i < 100; ++i) {
                problem = focusProblem()
                if (problem === "") {
                    wait(120)
                    problem = focusProblem()
                    if (problem === "") return
                }
                wait(40)
            }
            fail(label + ": " + problem)
        }

        // ---- routes --------------------------------------------------------------------

        function findByName(item, name) {
            if (!item) return null
            if (item.objectName === name && item.visible) return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = findByName(item.children[i], name)
                if (hit) return hit
            }
            return null
        }
        function pageIs(type) {
            const page = navigator.currentItem
            return page && String(page).startsWith(type) ? page : null
        }
        // "nav:<hub>", "hub:<hub>" (its content), "settings:<card>", "page:<type>", "item:<objectName>".
        function target(name) {
            const kind = name.slice(0, name.indexOf(":"))
            const arg = name.slice(name.indexOf(":") + 1)
            switch (kind) {
            case "nav": {
                const list = shell.destinations
                for (let i = 0; i < list.length; ++i)
                    if (list[i].hubId === arg) return shell.navFocusNode(i)
                return null
            }
            case "hub": return shell.contentScope(arg)
            case "settings": {
                const screen = shell.hubScreen("settings")
                return screen ? screen.cards[arg] : null
            }
            case "page": return pageIs(arg)
            case "item": return findByName(Routes.windowContentItem(root), arg)
            }
            fail("unknown target " + name)
        }
        function focusIn(name) {
            const t = target(name)
            const focused = Routes.activeFocusItem(root)
            return t !== null && focused !== null && TvFocus.isWithin(focused, t)
        }
        function press(key) {
            if (key === Qt.Key_Escape) wait(420)  // the back gate's debounce
            keyClick(key)
        }

        // A step: "Down" (a key), "Down*3" (three), "Down>item:x" (Down until the focus is in x),
        // "see>page:x" (wait, no key, until x is there), "on>item:x" (no key: the focus is in x),
        // "approveSignIn", "approveAnilist", and "shot:name" (a screenshot when screenshotDir is set).
        function run(step) {
            if (step.startsWith("shot:")) {
                if (screenshotDir) grabImage(root).save(screenshotDir + "/remote-focus-" + step.slice(5) + ".png")
                return
            }
            if (step === "approveSignIn" || step === "approveAnilist") {
                const code = findByName(Routes.windowContentItem(root), step === "approveSignIn" ? "auth_user_code" : "anilist_link_user_code")
                tryVerify(() => code && code.text.length > 0, 20000, "a code is shown")
                if (step === "approveSignIn") world.approveSignIn(code.text)
                else world.approveAnilistLink(code.text)
                return
            }
            const until = step.indexOf(">")
            if (until >= 0) {
                const key = step.slice(0, until)
                const goal = step.slice(until + 1)
                if (key === "see") {
                    tryVerify(() => target(goal) !== null && target(goal).visible, 20000, "shows " + goal)
                    return
                }
                if (key === "on") {
                    tryVerify(() => focusIn(goal), 5000, step + ": the focus is on "
                              + describe(controlOf(Routes.activeFocusItem(root))))
                    return
                }
                for (let i = 0; i < 40 && !focusIn(goal); ++i) {
                    press(keyNames[key])
                    settle(step + " (press " + (i + 1) + ")")
                }
                verify(focusIn(goal), step + ": the focus reached " + goal + ", it is on "
                       + describe(controlOf(Routes.activeFocusItem(root))))
                return
            }
            const times = step.indexOf("*") >= 0 ? Number(step.slice(step.indexOf("*") + 1)) : 1
            const key = keyNames[step.split("*")[0]]
            verify(key !== undefined, "a key: " + step)
            for (let i = 0; i < times; ++i) {
                press(key)
                settle(step)
            }
        }

        // Each route starts wherever the previous one ended: Back until the navigation has it.
        function toNavigation() {
            for (let i = 0; i < 12; ++i) {
                if (TvFocus.isWithin(Routes.activeFocusItem(root), shell.navigation)) return
                run("Back")
                wait(200)
            }
        }
        readonly property var toPerson: ["Up>nav:home", "OK", "Down>item:homeRow_trending", "OK", "see>page:TvDetailScreen",
                                         "Down>item:detail_cast_row", "OK", "see>page:TvPersonScreen"]
        function test_walk_data() {
            return [
                { tag: "hidden History and My List do not take the title page's focus", steps: [
                    "Up>nav:search", "Down>nav:history", "OK", "see>hub:history", "Left", "Up>nav:myList", "OK", "Left",
                    "Up>nav:home", "OK", "Down>item:homeRow_trending", "OK", "see>page:TvDetailScreen", "shot:title-after-history", "Down", "Right",
                    "Up", "Back", "Back", "Down>nav:history", "OK", "Right", "Down", "Left"] },
                // The person has 300 credits: the first card has the focus once they are in; Down
                // scrolls the header away and Up brings back the chips above the first line; a
                // chip keeps the focus when it sorts.
                { tag: "a title page, its cast and the person page", steps: toPerson.concat([
                    "on>item:person_credit_0", "shot:person-card", "Down*3", "on>item:person_credit_15", "shot:person-scrolled",
                    "Right", "on>item:person_credit_16", "Up*3", "on>item:person_credit_1", "Up", "on>item:person_sorts",
                    "Left>item:person_sort_default", "Right>item:person_sort_rating", "OK", "on>item:person_sort_rating",
                    "shot:person-chips", "Left", "on>item:person_sort_oldest", "Down", "Right", "Back", "Right", "Down", "Back"]) },
                { tag: "search and the browse hubs", steps: [
                    "Up>nav:search", "OK", "Down", "Down", "Right", "Up", "Up", "Left",
                    "Down>nav:movies", "OK", "Down", "Right", "Down", "Left", "Left",
                    "Down>nav:anime", "OK", "Right", "Down", "Back",
                    "Down>nav:sports", "OK", "Down", "Right", "Back",
                    "Down>nav:liveTv", "OK", "Down", "Right", "Up", "Back"] },
                { tag: "settings: language, theme and layout changed by keys", steps: [
                    "Up>nav:search", "Down>nav:settings", "OK", "Down>settings:language", "OK", "shot:settings-language", "Down", "Up", "OK", "OK",
                    "Up>settings:navigationLayout", "OK", "Down", "Up", "OK", "OK", "Up", "Right", "OK",
                    "Left", "OK", "Down", "Down", "Back"] },
                { tag: "sign-in: the fields, Sign In and Cancel, then an approved code", steps: [
                    "Up>nav:search", "Down>nav:settings", "OK", "Up>settings:guest", "OK", "see>page:TvAuthScreen",
                    "Right>item:auth_email", "Down>item:auth_password", "Down>item:auth_sign_in", "shot:sign-in-button", "Up", "Up",
                    "Left>item:auth_cancel", "Right>item:auth_email", "OK", "Down", "Up", "approveSignIn",
                    "see>settings:account", "shot:signed-in", "Down", "Up"] },
                { tag: "AniList link: Retry and Cancel, then an approved link", steps: [
                    "Up>nav:search", "Down>nav:settings", "OK", "Down>settings:anilistConnect", "OK", "see>page:TvAnilistLinkScreen",
                    "Right>item:anilist_link_retry", "shot:link-retry", "Left>item:auth_cancel", "approveAnilist",
                    "see>settings:anilistSync", "Down", "Up"] },
            ]
        }
        function test_walk(data) {
            settle("start")
            toNavigation()
            for (const step of data.steps) run(step)
        }

        // The person page builds the cards in view and two lines around them, not all its credits,
        // and fetches only their posters; eight lines down it still holds about as many.
        function test_personPageBuildsOnlyTheCardsInView() {
            settle("start")
            toNavigation()
            const fetchedBefore = world.creditPosterRequests()
            const fetched = () => world.creditPosterRequests() - fetchedBefore
            for (const step of toPerson.concat(["on>item:person_credit_0"])) run(step)
            const grid = target("item:person_credits")
            compare(grid.count, 100)  // the most popular 100 of the 300
            const built = () => {
                let n = 0
                const cells = grid.contentItem.children
                for (let i = 0; i < cells.length; ++i)
                    if (findByName(cells[i], "person_credit_" + cells[i].index)) ++n
                return n
            }
            verify(built() > 0 && built() <= 25, built() + " cards built of 100")
            verify(fetched() <= 25, fetched() + " posters fetched of 100")
            run("Down*8")
            verify(focusIn("item:person_credit_40"), "eight lines down")
            verify(built() <= 45, built() + " cards built of 100 after scrolling")
            verify(fetched() <= 70, fetched() + " posters fetched after scrolling")
        }

        // ---- rebuilds ------------------------------------------------------------------

        // For each hub, each settings change that rebuilds screens: the control the user is on
        // keeps the focus (or, when it was rebuilt, the one now in its place does).
        function test_rebuildKeepsFocus_data() {
            const changes = [
                { name: "language", apply: () => SettingsProvider.setLocaleCode("vi"), undo: () => SettingsProvider.setLocaleCode("en") },
                { name: "preset", apply: () => SettingsProvider.setUiTheme(3), undo: () => SettingsProvider.setUiTheme(0) },
                // Compact keeps these hubs (the browse and library hubs give way to their groups).
                { name: "density", apply: () => SettingsProvider.setNavLayoutMode(1), undo: () => SettingsProvider.setNavLayoutMode(0),
                  hubs: ["home", "search", "settings"] },
                { name: "brightness", apply: () => SettingsProvider.setDarkMode(false), undo: () => SettingsProvider.setDarkMode(true) },
            ]
            // The hubs with the keys that put the focus on a control past the first.
            const hubs = { home: ["Down>item:homeRow_trending"], search: [], movies: ["Down"], liveTv: [], myList: [],
                           history: [], settings: ["Down"] }
            const rows = []
            for (const hub in hubs)
                for (const change of changes.filter(c => !c.hubs || c.hubs.indexOf(hub) >= 0))
                    rows.push({ tag: hub + " / " + change.name, hub: hub, moves: hubs[hub], change: change })
            return rows
        }
        function test_rebuildKeepsFocus(data) {
            settle("start")
            toNavigation()
            run("Up>nav:search")
            run("Down>nav:" + data.hub)
            run("OK")
            tryVerify(() => focusIn("hub:" + data.hub), 10000, "in the hub's content")
            for (const step of data.moves) run(step)
            const before = controlOf(Routes.activeFocusItem(root))
            verify(focusIn("hub:" + data.hub), "still in the content")
            const place = before.mapToItem(null, 0, 0)
            data.change.apply()
            try {
                wait(400)
                settle(data.tag)
                const after = controlOf(Routes.activeFocusItem(root))
                // In the hub's content (or its group's, when the change gave it a compact navigation).
                verify(TvFocus.isWithin(after, shell.contentScope(shell.currentHubId)),
                       "the focus stays in the hub's content, not on " + describe(after))
                // The same control when it still exists (Qt drops a destroyed item's reference to null).
                if (before && before.parent && before.visible) compare(after, before, "the same control keeps the focus")
                else if (shell.currentHubId === data.hub) verify(Math.abs(after.mapToItem(null, 0, 0).y - place.y) < 200, "the one in its place")
            } finally {
                data.change.undo()
                wait(300)
            }
        }
    }
}
