import QtQuick
import QtTest
import App

Item {
    id: root
    width: 1280
    height: 720

    property int exits: 0
    // The update check the shell runs: null, or a function answering one status.
    property var checker: null
    property int checks: 0
    function answering(result) {
        return force => {
            root.checks++
            return new Promise(resolve => resolve(Object.assign({ force: force }, result)))
        }
    }

    // What the root application does: the skin of the settings' preset and brightness.
    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }

    Component {
        id: shellPage
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: TvShellScreen {
                exitApp: () => root.exits++
                // Taken once: a shell made earlier must not pick up a later test's checker.
                Component.onCompleted: {
                    checkForUpdate = root.checker
                    updateCheckDelayMs = 40
                }
            }
        }
    }

    TestCase {
        name: "TvShell"
        when: windowShown
        visible: true

        property var navigator: null
        property var shell: null

        function init() {
            backClock.install()
            motion.reduce = false
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setNavLayoutMode(0)
            AppTheme.locale = "en"
            root.exits = 0
            root.checks = 0
            navigator = createTemporaryObject(shellPage, root)
            navigator.forceActiveFocus()
            shell = navigator.currentItem
            ShellFocusRequest.value += 1
            tryVerify(() => focusedNode() === 1, 30000, "Home, second in the expanded navigation")
        }
        function cleanup() {
            root.checker = null
            SettingsProvider.setAutoCheckUpdates(true)
            backClock.uninstall()
            mouseMove(root, 1279, 719)
        }

        function focusedNode() {
            for (let i = 0; i < 11; ++i) {
                const node = shell.navFocusNode(i)
                if (node && node.activeFocus) return i
            }
            return -1
        }
        function contentHasFocus(hub) {
            const focused = Routes.activeFocusItem(shell)
            return focused !== null && TvFocus.isWithin(focused, shell.contentScope(hub))
        }
        function pressBack() {
            backClock.now += 400
            keyClick(Qt.Key_Escape)
        }
        function openHub(index, hub) {
            shell.navFocusNode(index).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => contentHasFocus(hub), 30000)
        }

        function test_hubsAreMadeOnFirstVisitAndKeptHidden() {
            compare(shell.visitedHubs, ["home"])
            verify(shell.hubScreen("home") !== null)
            verify(shell.hubScreen("movies") === null)
            openHub(2, "movies")
            compare(shell.currentHubId, "movies")
            const movies = shell.hubScreen("movies")
            compare(movies.objectName, "browse_movies")
            compare(movies.title, "Movies")
            verify(movies.autofocusFirst)
            verify(!shell.hubScreen("home").visible)
            verify(!shell.contentScope("home").parent.enabled)
            keyClick(Qt.Key_Left)  // the edge of the hub: back to its item
            tryVerify(() => focusedNode() === 2, 30000)
            openHub(1, "home")
            compare(shell.hubScreen("movies"), movies)
            verify(!movies.visible)
            AppTheme.locale = "vi"  // the root application follows the setting this way
            compare(movies.title, "Phim")
        }

        function test_leftAtTheEdgeReturnsToTheItemAndExpandsTheRail() {
            openHub(1, "home")
            verify(!shell.navFocused)
            compare(shell.navigation.width, 72)
            keyClick(Qt.Key_Left)
            tryVerify(() => focusedNode() === 1, 30000)
            verify(shell.navFocused)
            compare(shell.navigation.width, 240)
            verify(shell.navigation.objectName === "tv_nav_rail_classic")
        }

        function test_rightOnAnotherItemEntersTheCurrentHub() {
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(focusedNode(), 3)
            compare(shell.currentHubId, "home")  // moving along the navigation changes nothing
            keyClick(Qt.Key_Right)
            tryVerify(() => contentHasFocus("home"), 30000)
            compare(shell.currentHubId, "home")
            compare(shell.visitedHubs, ["home"])
        }

        function test_layoutBecomingCompactKeepsFocusInTheNavigation() {
            openHub(2, "movies")
            keyClick(Qt.Key_Left)
            tryVerify(() => focusedNode() === 2, 30000)
            const movies = shell.hubScreen("movies")
            SettingsProvider.setNavLayoutMode(1)
            compare(shell.currentHubId, "catalog")
            tryVerify(() => focusedNode() === 1, 30000, "Catalog, second in the compact navigation")
            verify(shell.hubScreen("catalog") !== null)
            compare(shell.hubScreen("movies"), movies)
            verify(!movies.visible)
            compare(shell.navigation.destinations.length, 6)
        }

        function test_layoutChangeLeavesContentFocusAlone() {
            openHub(2, "movies")
            SettingsProvider.setNavLayoutMode(1)
            compare(shell.currentHubId, "catalog")
            wait(50)
            verify(focusedNode() < 0)
        }

        function test_backTimingAndOneExitPrompt() {
            openHub(1, "home")
            backClock.now += 1000
            keyClick(Qt.Key_Escape)
            tryVerify(() => focusedNode() === 1, 30000)
            backClock.now += 399
            keyClick(Qt.Key_Escape)  // within 400 ms: ignored
            wait(350)
            verify(!shell._exitPromptActive)
            backClock.now += 1
            keyClick(Qt.Key_Back)
            verify(shell._exitPromptActive)
            backClock.now += 500
            keys.repeatPress(shell, Qt.Key_Escape)  // no second prompt
            compare(navigator.dialogOpen, false, "300 ms later, not at once")
            compare(shell.exitPromptDelayMs, 300)
            tryVerify(() => navigator.dialogOpen, 30000)
            wait(300)
            compare(navigator._dialogs.length, 1)
        }

        function test_declineReturnsToTheNavigationAndAcceptExits() {
            openHub(1, "home")
            pressBack()
            tryVerify(() => focusedNode() === 1, 30000)
            pressBack()
            tryVerify(() => navigator.dialogOpen, 30000)
            const view = navigator._dialogs[0].popup
            tryVerify(() => view.exitButton.activeFocus, 30000)
            keyClick(Qt.Key_Left)
            verify(view.keepWatchingButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            tryVerify(() => focusedNode() === 1, 30000)
            tryVerify(() => !shell._exitPromptActive, 30000)
            compare(root.exits, 0)

            pressBack()
            tryVerify(() => navigator.dialogOpen, 30000)
            tryVerify(() => navigator._dialogs[0].popup.exitButton.activeFocus, 30000)
            keyClick(Qt.Key_Return)
            tryVerify(() => root.exits === 1, 30000)
        }

        function test_hoverExpandsTheRailAndBuildsNoHub() {
            mouseMove(shell, 36, 300)
            tryVerify(() => shell.navHovered, 30000)
            compare(shell.navigation.width, 240)
            compare(shell.visitedHubs, ["home"])
            // Activating an item collapses the rail although the pointer stays.
            shell.navFocusNode(3).forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(!shell.navHovered)
            tryVerify(() => contentHasFocus("tv"), 30000)
            compare(shell.navigation.width, 72)
            keyClick(Qt.Key_Left)  // focus entering by keys expands it again
            tryVerify(() => shell.navigation.width === 240, 30000)
        }

        function test_compactNavigationUsesTheFirstSixNodes() {
            SettingsProvider.setUiTheme(2)  // broadcast deck: a top bar, compact by default
            tryVerify(() => focusedNode() === 0, 30000, "Home leads the compact list")
            compare(shell.navigation.objectName, "tv_nav_top_broadcastDeck")
            compare(shell.navigation.height, 52)
            for (let i = 0; i < 6; ++i) verify(shell.navFocusNode(i) !== null)
            verify(shell.navFocusNode(6) === null)
            keyClick(Qt.Key_Right)  // along the bar
            compare(focusedNode(), 1)
            keyClick(Qt.Key_Down)  // down enters the current hub
            tryVerify(() => contentHasFocus("home"), 30000)
            keyClick(Qt.Key_Up)
            tryVerify(() => focusedNode() === 0, 30000)
        }

        function test_backAbovePushedPagePopsIt() {
            const page = Qt.createQmlObject("import QtQuick; FocusScope { focus: true }", root)
            let popped = false
            navigator.pushPage(page).then(() => { popped = true })
            tryVerify(() => navigator.depth === 2, 30000)
            verify(!Routes.isCurrentRoute(shell))
            backClock.now += 1000
            keyClick(Qt.Key_Escape)  // reaches the navigator, which pops the page
            tryVerify(() => navigator.depth === 1, 30000)
            tryVerify(() => popped, 30000)
            verify(!shell._exitPromptActive)
        }

        function openWithUpdate(result) {
            navigator.destroy()  // the shell of init() would run the same check
            root.checker = answering(result)
            navigator = createTemporaryObject(shellPage, root)
            navigator.forceActiveFocus()
            shell = navigator.currentItem
        }
        readonly property var manifest: ({ version: "2.0.0", buildNumber: 9, changelog: "Faster.", platforms: {} })

        function test_anAvailableUpdateOpensTheDialog() {
            openWithUpdate({ status: "updateAvailable", manifest: manifest })
            tryVerify(() => navigator.dialogOpen, 30000)
            compare(root.checks, 1)
            const dialog = navigator._dialogs[0].popup
            compare(dialog.manifest.version, "2.0.0")
            tryVerify(() => dialog.mainButton.activeFocus, 30000)
            keyClick(Qt.Key_Left)
            verify(dialog.laterButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            wait(200)
            compare(root.checks, 1, "once per shell")
        }

        function test_noUpdateCheckWhenAutomaticChecksAreOff() {
            SettingsProvider.setAutoCheckUpdates(false)
            openWithUpdate({ status: "updateAvailable", manifest: manifest })
            wait(300)
            compare(root.checks, 0)
            verify(!navigator.dialogOpen)
        }

        function test_noDialogForOtherStatusesOrUnderAPushedPage() {
            for (const status of ["upToDate", "skipped", "error"]) {
                openWithUpdate({ status: status, manifest: status === "error" ? null : manifest })
                tryVerify(() => root.checks === 1, 30000)
                wait(100)
                verify(!navigator.dialogOpen, status)
                root.checks = 0
            }
            openWithUpdate({ status: "updateAvailable", manifest: manifest })
            navigator.pushPage(Qt.createQmlObject("import QtQuick; Item {}", root))
            tryVerify(() => root.checks === 1, 30000)
            wait(100)
            verify(!navigator.dialogOpen)
        }
    }
}
