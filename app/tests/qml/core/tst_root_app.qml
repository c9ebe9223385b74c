import QtQuick
import QtQuick.Controls
import QtTest
import App

Item {
    id: root
    width: 1280
    height: 720

    Component {
        id: appComponent
        RovellaTvApp { width: 1280; height: 720; splashDurationMs: 300 }
    }

    Component {
        id: otherDialog
        Popup { width: 200; height: 100; modal: true }
    }

    TestCase {
        name: "RootApplication"
        when: windowShown
        visible: true

        function startInstallation(preset) {
            storage.reset()
            tryVerify(() => storage.ready, 30000)
            if (preset !== undefined) SettingsProvider.setUiTheme(preset)
        }
        // The shell is built a piece per frame under the splash: by default wait for it.
        function startApp(underSplash) {
            const app = createTemporaryObject(appComponent, root)
            verify(app)
            if (!underSplash) tryVerify(() => app.home.shell && app.home.shell.navigation, 30000)
            return app
        }
        function navigationFocused(app) {
            const shell = app.home.shell
            return shell.navigation.activeFocus
        }
        function openPrompt(app) {
            tryVerify(() => ThemeDiscoveryPrompt.showing, 30000)
            tryVerify(() => ThemeDiscoveryPrompt.dialog.card(0).activeFocus, 30000)
            return ThemeDiscoveryPrompt.dialog
        }
        // The back gate takes one back press per 400 ms across the whole app.
        function pressBack() {
            wait(410)
            keyClick(Qt.Key_Escape)
        }

        function test_splashCoversTheShellUntilItEnds() {
            startInstallation()
            const app = startApp(true)
            const splash = app.home.splash
            verify(splash.showing)
            keyClick(Qt.Key_Right)  // skips: jumps to at least 82 % and runs out
            verify(splash.progress >= 0.82)
            tryVerify(() => app.home.shell && app.home.shell.navigation, 30000)
            const nav = app.home.shell.navigation
            // The prompt takes focus a frame later, so watch for the navigation's turn.
            // (_finished, not the showing binding, which may be read before it is re-evaluated.)
            let navigationGotFocus = false, focusedUnderSplash = nav.activeFocus && !splash._finished
            const watch = () => {
                if (!nav.activeFocus) return
                navigationGotFocus = true
                if (!splash._finished) focusedUnderSplash = true
            }
            nav.activeFocusChanged.connect(watch)
            tryVerify(() => !splash.showing, 30000)
            tryVerify(() => navigationGotFocus || nav.activeFocus, 30000)
            verify(!focusedUnderSplash)
            nav.activeFocusChanged.disconnect(watch)
            openPrompt(app)
        }

        function test_promptShownOnceAcrossRestarts() {
            startInstallation()
            verify(!SettingsProvider.hasSeenThemePrompt)
            let app = startApp()
            const dialog = openPrompt(app)
            compare(dialog.selectedPreset, 0)
            pressBack()
            tryVerify(() => !ThemeDiscoveryPrompt.showing, 30000)
            verify(SettingsProvider.hasSeenThemePrompt)
            tryVerify(() => navigationFocused(app), 30000)
            app.destroy()

            storage.restart()
            tryVerify(() => storage.ready, 30000)
            verify(SettingsProvider.hasSeenThemePrompt)
            app = startApp()
            tryVerify(() => !app.home.splash.showing, 30000)
            tryVerify(() => navigationFocused(app), 30000)
            wait(200)
            verify(!ThemeDiscoveryPrompt.showing)
        }

        function test_useSelectedThemeSwitchesTheWholeApp() {
            startInstallation()
            const app = startApp()
            const dialog = openPrompt(app)
            for (let i = 0; i < 4; ++i) keyClick(Qt.Key_Right)
            verify(dialog.card(4).activeFocus)
            compare(dialog.previewedPreset, 4)  // focus previews without selecting
            compare(dialog.selectedPreset, 0)
            keyClick(Qt.Key_Return)
            compare(dialog.selectedPreset, 4)
            dialog.button(1).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => !ThemeDiscoveryPrompt.showing, 30000)
            compare(SettingsProvider.uiTheme, 4)
            verify(SettingsProvider.hasSeenThemePrompt)
            tryVerify(() => AppTheme.skin.preset === 4, 30000)
            tryCompare(app, "themeProgress", 1, 30000)
            compare(AppTheme.skin.accent, Themes.skin(4, true).accent)
        }

        function test_keepClassicLeavesAChosenThemeAlone() {
            startInstallation(1)
            const app = startApp()
            const dialog = openPrompt(app)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Return)  // selects the cinema card, then keeps classic anyway
            dialog.button(0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => !ThemeDiscoveryPrompt.showing, 30000)
            compare(SettingsProvider.uiTheme, 1)
            verify(SettingsProvider.hasSeenThemePrompt)
        }

        function test_noPromptWhenAnotherPageIsOnTop() {
            startInstallation()
            const app = startApp()
            app.navigator.push(Qt.createQmlObject("import QtQuick; Item {}", app))
            tryVerify(() => !app.home.splash.showing, 30000)
            wait(200)
            verify(!ThemeDiscoveryPrompt.showing)
            verify(!SettingsProvider.hasSeenThemePrompt)
        }

        function test_noPromptWhileAnotherDialogIsOpen() {
            startInstallation()
            const app = startApp()
            const popup = createTemporaryObject(otherDialog, app)
            popup.open()
            tryVerify(() => !app.home.splash.showing, 30000)
            wait(200)
            verify(!ThemeDiscoveryPrompt.showing)
            verify(!SettingsProvider.hasSeenThemePrompt)
        }

        function test_darkModeChangeBlendsOver200ms() {
            startInstallation()
            SettingsProvider.markThemePromptSeen()
            const app = startApp()
            const darkBackground = Themes.skin(0, true).background
            const lightBackground = Themes.skin(0, false).background
            compare(AppTheme.skin.background, darkBackground)
            let blended = false
            const watch = () => {
                const b = app.skin.background
                if (!Qt.colorEqual(b, darkBackground) && !Qt.colorEqual(b, lightBackground)) blended = true
            }
            app.skinChanged.connect(watch)
            SettingsProvider.setDarkMode(false)
            verify(app.themeProgress < 1)
            tryCompare(app, "themeProgress", 1, 30000)
            app.skinChanged.disconnect(watch)
            verify(blended)
            compare(AppTheme.skin.background, lightBackground)
            compare(AppTheme.data.dark, false)

            // Switching back midway starts from the blend on screen, not from either skin.
            SettingsProvider.setDarkMode(true)
            tryVerify(() => app.themeProgress > 0.3, 30000)
            const midway = AppTheme.skin.background
            SettingsProvider.setDarkMode(false)
            compare(AppTheme.skin.background, midway)
            tryCompare(app, "themeProgress", 1, 30000)
            compare(AppTheme.skin.background, lightBackground)
        }

        function test_languageFollowsTheSetting() {
            startInstallation()
            SettingsProvider.markThemePromptSeen()
            const app = startApp()
            SettingsProvider.setLocaleCode("zh")
            compare(AppTheme.locale, "zh")
            compare(app.home.shell.destinations[0].label, "搜索")
            SettingsProvider.setLocaleCode("de")  // unsupported: English
            compare(AppTheme.locale, "en")
        }

        function test_previewCardIsAnnouncedAsASelectedButton() {
            startInstallation()
            const app = startApp()
            const dialog = openPrompt(app)
            const card = dialog.card(0)
            compare(card.Accessible.name, "Classic. Original cinema dark & red")
            compare(card.Accessible.role, Accessible.Button)
            verify(card.Accessible.selected)
            verify(!dialog.card(1).Accessible.selected)
        }
    }
}
