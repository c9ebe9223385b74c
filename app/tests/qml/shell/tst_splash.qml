import QtQuick
import QtTest
import App

Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    // The host over a stand-in app whose every key and click is counted; keys the overlay does
    // not take reach `outer`.
    property int appKeys: 0
    property int appClicks: 0
    property int outerKeys: 0
    property int finishedCount: 0

    Component {
        id: hostPage
        FocusScope {
            id: outer
            anchors.fill: parent
            focus: true
            property alias host: host
            property alias app: app
            Keys.onPressed: event => { root.outerKeys++; event.accepted = true }
            SplashOverlayHost {
                id: host
                anchors.fill: parent
                focus: true
                onFinished: root.finishedCount++
                FocusScope {
                    id: app
                    anchors.fill: parent
                    focus: true
                    Keys.onPressed: event => { root.appKeys++; event.accepted = true }
                    TvFocusable {
                        width: 200
                        height: 100
                        autofocus: true
                        action: () => root.appClicks++
                    }
                }
            }
        }
    }
    Component {
        id: appHome
        Navigator {
            anchors.fill: parent
            focus: true
            initialItem: TvAppHome { splashDurationMs: 300 }
        }
    }

    TestCase {
        name: "SplashOverlay"
        when: windowShown
        visible: true

        function init() {
            motion.reduce = false
            root.appKeys = root.appClicks = root.outerKeys = root.finishedCount = 0
            backClock.install()
        }
        function cleanup() { backClock.uninstall() }

        function start(t) {
            const page = createTemporaryObject(hostPage, root)
            page.forceActiveFocus()
            const host = page.host
            if (t !== undefined) {
                host.controller.stop()
                host.controller.value = t
            }
            return page
        }

        function test_skipJumpsToTheExitPhaseThenEases() {
            const host = start(0.5).host
            const seen = []
            host.controller.valueChanged.connect(() => seen.push(host.controller.value))
            let finishedAtRemoval = -1
            host.showingChanged.connect(() => { if (!host.showing) finishedAtRemoval = root.finishedCount })
            keyClick(Qt.Key_Return)
            compare(seen[0], 0.82, "jumps to the exit phase at once")
            tryVerify(() => !host.showing, 30000)
            compare(finishedAtRemoval, 0, "not with the removal")
            tryVerify(() => root.finishedCount === 1, 30000)
            compare(root.appKeys, 0)
        }

        function test_lateSkipDoesNotJumpBack() {
            const host = start(0.9).host
            const seen = []
            host.controller.valueChanged.connect(() => seen.push(host.controller.value))
            keyClick(Qt.Key_Select)
            tryVerify(() => !host.showing, 30000)
            verify(seen.length > 0 && seen.every(v => v >= 0.9), "eases on from 0.9: " + seen)
            compare(seen[seen.length - 1], 1)
            compare(root.appKeys, 0)
        }

        function test_onlyTheFirstKeyDownOfAHeldKeySkips() {
            const page = start(0.3)
            const host = page.host
            keys.repeatPress(host, Qt.Key_Down)  // a repeat alone: not a skip, and not taken
            compare(host.progress, 0.3)
            verify(!host._skipping)
            compare(root.outerKeys, 1)
            keyPress(Qt.Key_Down)
            verify(host._skipping)
            keys.repeatPress(host, Qt.Key_Down)  // repeats of the held key go on past the overlay
            compare(root.outerKeys, 2)
            keyRelease(Qt.Key_Down)
            compare(root.appKeys, 0)
        }

        function test_otherKeysPassOverTheAppAndBackNeverReachesIt() {
            const page = start(0.4)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_MediaPlay)
            compare(root.outerKeys, 2)
            keyClick(Qt.Key_Escape)  // skips, nothing else
            verify(page.host.progress >= 0.82)
            compare(root.outerKeys, 2)
            compare(root.appKeys, 0)
            verify(TvFocus.tryHandleBack(), "the back gate saw no back press")
        }

        function test_aClickOnlySkips() {
            const page = start(0.2)
            mouseClick(page, 100, 50)  // over the app's control
            verify(page.host.progress >= 0.82)
            compare(root.appClicks, 0)
            verify(!page.app.activeFocus)
            tryVerify(() => !page.host.showing, 30000)
            mouseClick(page, 100, 50)
            compare(root.appClicks, 1)
        }

        function test_reducedMotionShowsNoSplash() {
            motion.reduce = true
            const page = start()
            verify(!page.host.showing)
            verify(page.app.enabled)
            compare(root.finishedCount, 0)
            tryVerify(() => root.finishedCount === 1, 30000)
            keyClick(Qt.Key_B)
            compare(root.appKeys, 1)
        }

        function test_leftAloneItEndsAfterItsDuration() {
            const host = start().host
            // A run long enough that a loaded machine still sees it under way.
            host.controller.stop()
            host.durationMs = 6000
            host.controller.forward()
            verify(host.showing)
            tryVerify(() => host.progress > 0, 30000)
            verify(host.showing)
            verify(host.progress > 0 && host.progress < 1)
            tryVerify(() => !host.showing, 30000)
            tryVerify(() => root.finishedCount === 1, 30000)
        }

        function test_afterTheSplashHomeIsFocusedInTheNavigation() {
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setNavLayoutMode(2)
            SettingsProvider.markThemePromptSeen()
            const navigator = createTemporaryObject(appHome, root)
            navigator.forceActiveFocus()
            verify(navigator.currentItem.splash.showing)
            tryVerify(() => navigator.currentItem.shell !== null, 30000)
            const shell = navigator.currentItem.shell
            tryVerify(() => shell.navFocusNode(1) && shell.navFocusNode(1).activeFocus, 30000)
            verify(shell.navFocused)
            compare(shell.navigation.width, 240, "focus in the rail expands it")
            SettingsProvider.setNavLayoutMode(0)
        }
    }
}
