import QtQuick
import QtTest
import App

// Back pressed right after OK on a hub, before its content has taken the focus from the
// navigation's item (a frame later): one step back to the navigation, not the exit prompt, and
// the hub takes no focus afterwards.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }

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
        name: "BackEnteringHub"
        when: windowShown
        visible: true

        function focusedNode(shell) {
            for (let i = 0; i < 11; ++i) {
                const node = shell.navFocusNode(i)
                if (node && node.activeFocus) return i
            }
            return -1
        }

        function test_backInTheFrameAfterOk() {
            const shell = navigator.get(0)
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setNavLayoutMode(2)
            ShellFocusRequest.value += 1
            tryVerify(() => focusedNode(shell) === 1, 30000, "Home has the focus")
            keyClick(Qt.Key_Down)  // Movies, made on a first visit
            compare(focusedNode(shell), 2)
            keyClick(Qt.Key_Return)
            tryVerify(() => TvFocus.isWithin(Routes.activeFocusItem(shell), shell.contentScope("movies")), 30000)
            wait(420)  // the back gate's debounce
            keyClick(Qt.Key_Escape)
            tryVerify(() => focusedNode(shell) === 2, 30000)
            wait(420)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Escape)
            verify(!shell._exitPromptActive, "no exit prompt")
            verify(shell.navFocused, "the navigation has the focus back")
            let drawn = false
            Routes.afterFrames(shell, 4, () => { drawn = true })
            tryVerify(() => drawn, 30000)
            compare(focusedNode(shell), 2, "Movies keeps the focus")
            verify(!navigator.dialogOpen)
        }
    }
}
