import QtQuick
import QtTest
import App

// The app driven as with a remote, over the stand-in world: routes of arrows, OK and Back (the
// table below) through every hub, a title page, the person page, search, settings changes,
// sign-in and the AniList link. After every key exactly one shown, enabled control on the
// current page (or dialog) holds the focus, on screen. Then, for each hub and each change that
// rebuilds it, the focused control keeps the focus. The walk runs in the classic layout in
// English, and in each home layout in Vietnamese (`walkLayout`, "<preset>/<language>", set by its
// own ctest entry).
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
    // The window's on-screen keyboard, as the program has it.
    OnScreenKeyboard { id: keyboard }

    TestCase {
        id: test
        name: "FocusWalk"
        when: windowShown
        visible: true

        property var shell: null
        // The home layout and language of the walk's routes.
        readonly property var layout: {
            const parts = (typeof walkLayout === "string" && walkLayout !== "" ? walkLayout : "0/en").split("/")
            return { preset: Number(parts[0]), locale: parts[1] || "en" }
        }
        // The top bars (every layout but the rails) run along the screen's top: there the
        // navigation's Up and Down of the routes are Left and Right, and Right leads Down into the
        // content.
        readonly property bool topBar: SettingsProvider.uiTheme !== 0 && SettingsProvider.uiTheme !== 4
        readonly property var topBarKeys: ({ [Qt.Key_Up]: Qt.Key_Left, [Qt.Key_Down]: Qt.Key_Right,
                                             [Qt.Key_Right]: Qt.Key_Down, [Qt.Key_Left]: Qt.Key_Up })
        // The home's rows differ by layout: the routes open a title from a card of its rows (in the
        // classic layout a "homeRow_" row, in the others a card named after the title's key) and go
        // up to its top (the classic billboard; in the others a control with none above it, or,
        // under a top bar, the bar's Home above the content).
        function homeFocusIn(name) {
            const home = shell.contentScope("home")
            const control = controlOf(Routes.activeFocusItem(root))
            if (name === "home:top" && topBar && focusIn("nav:home")) return true
            if (!control || !TvFocus.isWithin(control, home)) return false
            if (SettingsProvider.uiTheme === 0) {
                if (name === "home:top") return focusIn("item:homeBillboard")
                for (let p = control; p; p = p.parent)
                    if (String(p.objectName).startsWith("homeRow_")) return true
                return false
            }
            return name === "home:row" ? /(movie|tv)_\d+/.test(control.objectName)
                                       : TvFocus.nextInDirection(home, control, Qt.Key_Up) === null
        }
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
            tryVerify(() => focusIn("nav:home"), 30000, "the splash's end puts the focus on Home")
            settle("start")
            // Something in History and My List: a title opened and put on the list.
            for (const step of ["see>item:homeRow_trending", "Right>hub:home", "Down>item:homeRow_trending", "OK", "see>page:TvDetailScreen", "Right>item:detail_my_list",
                                "OK", "Back"])
                run(step)
        }
        // The walk's layout and language (a route may have changed them), every hub in the
        // navigation.
        function applyLayout() {
            if (SettingsProvider.uiTheme === layout.preset && SettingsProvider.localeCode === layout.locale
                    && (layout.preset === 0 || SettingsProvider.navLayoutMode === 2))
                return
            SettingsProvider.setUiTheme(layout.preset)
            SettingsProvider.setLocaleCode(layout.locale)
            if (layout.preset !== 0) SettingsProvider.setNavLayoutMode(2)
            wait(400)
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
        // Along the routes the focused control's ring lies wholly on screen; elsewhere some of
        // the control shows.
        property bool wholeRings: false
        function focusProblem() {
            const focused = Routes.activeFocusItem(root)
            if (!focused) return "nothing has focus"
            const control = controlOf(focused)
            if (!control) return "focus on a container: " + describe(focused)
            if (!control.visible || !control.enabled) return "focus on a hidden or disabled control: " + describe(control)
            if (!inDialog(control) && !Routes.isCurrentRoute(control)) return "focus under a covered page: " + describe(control)
            if (!wholeRings) {
                const corner = control.mapToItem(null, 0, 0)
                if (corner.x + control.width <= 0 || corner.y + control.height <= 0 || corner.x >= root.width || corner.y >= root.height)
                    return "focus off screen: " + describe(control) + " at " + corner.x + "," + corner.y
                return ""
            }
            // The ring follows the control's edge at the scale it grows to.
            const grown = control._targetScale !== undefined ? control._targetScale / control.scale : 1
            const at = control.mapToItem(null, 0, 0, control.width, control.height)
            const ring = Qt.rect(at.x - at.width * (grown - 1) / 2, at.y - at.height * (grown - 1) / 2,
                                 at.width * grown, at.height * grown)
            if (ring.x < -0.5 || ring.y < -0.5 || ring.x + ring.width > root.width + 0.5 || ring.y + ring.height > root.height + 0.5)
                return "focus ring not wholly on screen: " + describe(control) + " at " + ring.x + "," + ring.y
                       + " " + ring.width + "x" + ring.height
            return ""
        }
        function shoot(name) {
            if (screenshotDir) grabImage(root).save(screenshotDir + "/remote-focus-" + (walkLayout ? layout.preset + "-" + layout.locale + "-" : "")
                                                  + name + ".png")
        }
        // The invariant holds shortly after a key and still holds a moment later (a late
        // autofocus or rebuild would take it away). What a key starts a frame or two later (a hub
        // entered, a page's focus given back) has happened by then, however slow the frames.
        function settle(label) {
            let problem = ""
            for (let i = 0; i < 750; ++i) {
                problem = focusProblem()
                if (problem === "") {
                    let drawn = false
                    Routes.afterFrames(root, 3, () => { drawn = true })
                    wait(120)
                    tryVerify(() => drawn, 30000, "3 frames drawn")
                    problem = focusProblem()
                    if (problem === "") return
                }
                wait(40)
            }
            shoot("failed")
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
        // The shown control named `name` to assistive technology (a chip's, a card's label).
        function findByLabel(item, name) {
            if (!item || !item.visible) return null
            if (item.activeFocusOnTab && item.Accessible.name === name) return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = findByLabel(item.children[i], name)
                if (hit) return hit
            }
            return null
        }
        // "nav:<hub>", "hub:<hub>" (its content), "settings:<card>", "page:<type>", "item:<objectName>",
        // "label:<accessible name>", "home:row" and "home:top" (a title's card and the top
        // of the home, in its layout).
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
            case "label": return findByLabel(Routes.windowContentItem(root), arg)
            }
            fail("unknown target " + name)
        }
        function focusIn(name) {
            // "keyboard:shown" / "keyboard:closed": the on-screen keyboard's state, wherever the focus is.
            if (name.startsWith("keyboard:")) return keyboard.shown === (name === "keyboard:shown")
            if (name.startsWith("home:")) return homeFocusIn(name)
            const t = target(name)
            const focused = Routes.activeFocusItem(root)
            return t !== null && focused !== null && TvFocus.isWithin(focused, t)
        }
        function press(key) {
            if (key === Qt.Key_Escape) wait(420)  // the back gate's debounce
            if (topBar && topBarKeys[key] !== undefined && TvFocus.isWithin(Routes.activeFocusItem(root), shell.navigation))
                key = topBarKeys[key]
            keyClick(key)
        }

        // The on-screen keyboard's highlight moved with the arrows onto the key that types
        // `text` (a letter, or "enter"), then OK.
        function typeOnKeyboard(text) {
            tryVerify(() => keyboard.shown && keyboard.highlightedKey !== null, 30000, "the on-screen keyboard shows")
            const wanted = key => key !== null && (text === "enter" ? key.key === Qt.Key_Return
                                                   : String(key.text).toLowerCase() === text.toLowerCase())
            // The keys by the keyboard's own hit test, over its area.
            const area = keyboard._inputArea()
            let goal = null
            for (let y = 5; y < area.height && !goal; y += 15)
                for (let x = 5; x < area.width && !goal; x += 15) {
                    const key = area.keyOnPoint(x, y)
                    if (key && wanted(key)) goal = key
                }
            verify(goal, "the keyboard has a key for " + text)
            for (let i = 0; i < 30 && keyboard.highlightedKey !== goal; ++i) {
                const from = keyboard.highlightedKey
                const at = from.mapToItem(goal, from.width / 2, from.height / 2)
                press(at.y > goal.height ? Qt.Key_Up : at.y < 0 ? Qt.Key_Down : at.x > goal.width ? Qt.Key_Left : Qt.Key_Right)
                settle("to the key " + text)
            }
            verify(keyboard.highlightedKey === goal, "the highlight reached " + text)
            press(Qt.Key_Return)
            settle("OK on the key " + text)
        }

        // A step: "Down" (a key), "Down*3" (three), "Down>item:x" (Down until the focus is in x),
        // "see>page:x" (wait, no key, until x is there), "on>item:x" (no key: the focus is in x),
        // "type:text" (typed on the on-screen keyboard with arrows and OK; "type:enter" its enter
        // key), "toNavigation" (Back until the navigation has the focus), "approveSignIn",
        // "approveAnilist", "world:<call>" (a call on the world, no key), "whole:<target>" (no
        // key: the target lies wholly on screen) and "shot:name" (a screenshot when screenshotDir
        // is set).
        function run(step) {
            if (step.startsWith("type:")) {
                const text = step.slice(5)
                if (text === "enter") typeOnKeyboard(text)
                else for (const c of text) typeOnKeyboard(c)
                return
            }
            if (step === "toNavigation") {
                toNavigation()
                return
            }
            if (step.startsWith("world:")) {
                world[step.slice(6)]()
                return
            }
            if (step.startsWith("whole:")) {
                wait(700)  // scrolls that bring a control into view have ended
                const item = target(step.slice(6))
                verify(item !== null, step + ": shown")
                const at = item.mapToItem(null, 0, 0, item.width, item.height)
                verify(at.x >= -0.5 && at.y >= -0.5 && at.x + at.width <= root.width + 0.5 && at.y + at.height <= root.height + 0.5,
                       step + ": drawn at " + at.x + "," + at.y + " " + at.width + "x" + at.height)
                return
            }
            if (step.startsWith("shot:")) {
                shoot(step.slice(5))
                return
            }
            if (step === "approveSignIn" || step === "approveAnilist") {
                const code = findByName(Routes.windowContentItem(root), step === "approveSignIn" ? "auth_user_code" : "anilist_link_user_code")
                tryVerify(() => code && code.text.length > 0, 30000, "a code is shown")
                if (step === "approveSignIn") world.approveSignIn(code.text)
                else world.approveAnilistLink(code.text)
                return
            }
            const until = step.indexOf(">")
            if (until >= 0) {
                const key = step.slice(0, until)
                const goal = step.slice(until + 1)
                if (key === "see") {
                    tryVerify(() => target(goal) !== null && target(goal).visible, 30000, "shows " + goal)
                    return
                }
                if (key === "on") {
                    tryVerify(() => focusIn(goal), 30000, step + ": the focus is on "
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
        readonly property var toPerson: ["Up>nav:home", "OK", "Down>home:row", "OK", "see>page:TvDetailScreen",
                                         "Down>item:detail_cast_row", "OK", "see>page:TvPersonScreen"]
        function test_walk_data() {
            return [
                // A hub's first visit: the first chip of its first row (the schedule, for anime).
                { tag: "a hub's first focus", steps: [
                    "Up>nav:search", "Down>nav:anime", "OK", "on>item:browse_chip_schedule_0", "shot:anime-first-focus", "Back",
                    "Up>nav:search", "Down>nav:tv", "OK", "on>item:browse_chip_country_0", "Back"] },
                // Neither end of the navigation lets the focus out, whatever page shows beside it;
                // Down past the last row of the home and of a grid stays there.
                { tag: "the navigation's ends and the content's last row hold the focus", steps: [
                    "Up>nav:search", "Down>nav:history", "OK", "on>hub:history", "Back", "Up>nav:search", "Up", "on>nav:search",
                    "shot:navigation-top", "Down>nav:settings", "Down", "on>nav:settings", "Up>nav:movies", "OK", "on>hub:movies", "Back",
                    "Up>nav:search", "Up", "on>nav:search", "Down>nav:home", "OK", "Down*16", "on>hub:home", "shot:home-last-row",
                    "Down", "on>hub:home", "Up>home:top", "toNavigation", "Down>nav:tv", "OK", "Down>item:browse_card_0", "Down*3", "on>hub:tv", "Back"] },
                // Right past the end of a row stays there (each press checked: a hop into the
                // navigation and back would end on the row too).
                { tag: "Right past a row's end", classicHome: true, steps: [
                    "Up>nav:search", "Down>nav:home", "OK", "Down>item:homeRow_trending"]
                    .concat(...Array(6).fill(["Right", "on>item:homeRow_trending"])).concat(["shot:row-end", "Back"]) },
                // An unreleased film has no Play: its first button has the focus, and My List works.
                // Then a More Like This title replaces a page: Back returns to the card that opened it.
                { tag: "a title without Play; More Like This, Back, Back", steps: [
                    "Up>nav:search", "Down>nav:movies", "OK", "Up>item:browse_row_country", "Down>item:browse_row_genre",
                    "Right>label:Science Fiction", "OK", "on>label:Science Fiction",
                    "Down>label:The Quiet Orbit", "OK", "see>page:TvDetailScreen", "on>item:detail_buttons", "shot:unreleased-title",
                    "Right>item:detail_my_list", "OK", "on>item:detail_my_list", "Back", "on>label:The Quiet Orbit",
                    "Left>label:Midnight Cartography", "OK", "see>page:TvDetailScreen", "Down>item:detail_more_like_this", "OK",
                    "on>item:detail_play", "whole:item:detail_back", "Back", "on>label:Midnight Cartography", "shot:back-from-more-like-this",
                    "Back", "on>nav:movies", "Right", "Up>item:browse_reset", "OK",
                    "Down>item:browse_row_genre", "Left>nav:movies"] },
                // The history emptied, a title opened from the home: Back finds the card it opened
                // in view, under the Continue Watching row that came meanwhile.
                { tag: "back to a home with a new Continue Watching row", classicHome: true, steps: [
                    "Up>nav:search", "Down>nav:history", "OK", "see>hub:history", "Up>item:history_clear", "OK",
                    "Up>nav:home", "OK", "Down>item:homeRow_trending", "OK", "see>page:TvDetailScreen", "on>item:detail_play",
                    "Back", "see>item:homeHistoryRow", "on>item:homeRow_trending", "shot:home-continue-watching"] },
                // The season pressed keeps the focus.
                { tag: "a series' season chips", steps: [
                    "Up>nav:search", "Down>nav:tv", "OK", "Down>item:browse_card_0", "Right>label:The Tidewater Files", "OK",
                    "see>page:TvDetailScreen", "Down>item:seasons_chips", "Right>item:season_chip_2", "OK", "on>item:season_chip_2",
                    "shot:season-two", "Left>item:season_chip_1", "OK", "on>item:season_chip_1", "Back"] },
                // Retry on a failed hub: the focus stays on Retry while it fails, then the first card has it.
                { tag: "Retry on a hub's error", steps: [
                    "world:dramaCatalogueFails", "Up>nav:search", "Down>nav:asianDrama", "OK", "see>item:error_retry",
                    "Down>item:error_retry", "OK", "see>item:error_retry", "on>item:error_retry", "shot:hub-error",
                    "world:dramaCatalogueServes", "OK", "see>item:browse_card_0", "on>item:browse_card_0", "Back"] },
                { tag: "hidden History and My List do not take the title page's focus", steps: [
                    "Up>nav:search", "Down>nav:history", "OK", "see>hub:history", "Left", "Up>nav:myList", "OK", "Left",
                    "Up>nav:home", "OK", "Down>home:row", "OK", "see>page:TvDetailScreen", "shot:title-after-history", "Down", "Right",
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
                    "Up>nav:search", "OK", "on>hub:search", "Down", "Down", "Right", "Up", "Up", "Left",
                    "Down>nav:movies", "OK", "on>hub:movies", "Down", "Right", "Down", "Left", "Left",
                    "Down>nav:anime", "OK", "on>hub:anime", "Right", "Down", "Back",
                    "Down>nav:sports", "OK", "Down", "Right", "Back",
                    "Down>nav:liveTv", "OK", "Down", "Right", "Up", "Back"] },
                // The on-screen keyboard: Back closes it; arrows and OK type, its enter key
                // searches and the focus is back on the bar; Down past its bottom row leaves it.
                { tag: "search typed on the on-screen keyboard", keyboard: true, steps: [
                    "Up>nav:search", "OK", "on>item:search_bar", "OK", "on>keyboard:shown", "shot:keyboard", "Back",
                    "on>keyboard:closed", "on>item:search_bar", "OK", "on>keyboard:shown", "Down>keyboard:closed",
                    "on>item:search_bar", "OK", "type:Ha", "shot:keyboard-typed", "type:enter", "on>keyboard:closed",
                    "on>item:search_bar", "see>item:search_card_0", "Down>item:search_card_0", "shot:keyboard-found",
                    "OK", "see>page:TvDetailScreen"] },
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
            // The keyboard's route runs where the on-screen keyboard is the input method (its own
            // ctest entry), as in the program.
            if (data.keyboard && !keyboard.available) skip("the on-screen keyboard is not the input method here")
            if (data.classicHome && layout.preset !== 0) skip("the route passes the classic home's rows")
            applyLayout()
            wholeRings = true
            try {
                settle("start")
                toNavigation()
                for (const step of data.steps) run(step)
            } finally {
                wholeRings = false
            }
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
            tryVerify(() => focusIn("hub:" + data.hub), 30000, "in the hub's content")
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
