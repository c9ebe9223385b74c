import QtQuick
import QtTest
import App

// The shell and its home hub are built a piece per frame under the splash, and the navigation
// gets the focus once both the splash has ended and the shell is there, whichever comes last.
Item {
    id: root
    width: 1280
    height: 720

    Component {
        id: appComponent
        RovellaTvApp { width: 1280; height: 720 }
    }

    TestCase {
        name: "StartUnderTheSplash"
        when: windowShown

        function test_shellIsBuiltAfterTheSplashShows_data() {
            return [{ tag: "a splash longer than the build", splashMs: 1500 },
                    { tag: "a splash that ends before the shell is there", splashMs: 0 }]
        }
        function test_shellIsBuiltAfterTheSplashShows(data) {
            storage.reset()
            tryVerify(() => storage.ready, 30000)
            SettingsProvider.markThemePromptSeen()
            const app = createTemporaryObject(appComponent, root, { splashDurationMs: data.splashMs })
            verify(app)
            const home = app.home
            tryVerify(() => home.shell && home.shell.hubScreen("home") && home.shell.navigation, 30000)
            tryVerify(() => !home.splash.showing, 30000)
            tryVerify(() => home.shell.navFocused, 30000)
        }

        // The picker is offered once the shell is there, and the shell takes no focus from it.
        function test_themePickerAfterALateShellKeepsTheFocus() {
            storage.reset()
            tryVerify(() => storage.ready, 30000)
            const app = createTemporaryObject(appComponent, root, { splashDurationMs: 0 })
            const home = app.home
            tryVerify(() => ThemeDiscoveryPrompt.showing, 30000)
            verify(home.shell !== null)
            tryVerify(() => ThemeDiscoveryPrompt.dialog.card(0).activeFocus, 30000)
            wait(300)
            verify(ThemeDiscoveryPrompt.dialog.card(0).activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !ThemeDiscoveryPrompt.showing, 30000)
        }
    }
}
