import QtQuick
import QtTest
import App

// The shell's silent update check against the update feed's stand-in.
Item {
    id: root
    width: 1280
    height: 720

    Component {
        id: shellPage
        Navigator {
            anchors.fill: parent
            focus: true
            initialItem: TvShellScreen { updateCheckDelayMs: 50 }
        }
    }

    TestCase {
        name: "SilentUpdateCheck"
        when: windowShown
        visible: true

        function cleanup() {
            SettingsProvider.setAutoCheckUpdates(true)
            updateFeed.skippedVersion = ""
        }
        function start() {
            const navigator = createTemporaryObject(shellPage, root)
            navigator.forceActiveFocus()
            return navigator
        }

        function test_aNewerVersionOpensTheNoticeOnce() {
            updateFeed.publish("1.4.0")
            const before = updateFeed.manifestRequests()
            const navigator = start()
            tryVerify(() => navigator.dialogOpen, 30000)
            compare(navigator._dialogs[0].popup.manifest.version, "1.4.0")
            compare(navigator._dialogs[0].popup.manifest.platforms.linux.filename, "p.tar.gz")
            wait(300)
            compare(updateFeed.manifestRequests(), before + 1)
        }

        function test_autoCheckOffAsksTheFeedNothing() {
            updateFeed.publish("1.4.0")
            SettingsProvider.setAutoCheckUpdates(false)
            const before = updateFeed.manifestRequests()
            const navigator = start()
            wait(600)
            compare(updateFeed.manifestRequests(), before)
            verify(!navigator.dialogOpen)
        }

        function test_aSkippedVersionOpensNothing() {
            updateFeed.publish("1.4.0")
            updateFeed.skippedVersion = "1.4.0"
            const before = updateFeed.manifestRequests()
            const navigator = start()
            tryVerify(() => updateFeed.manifestRequests() === before + 1, 30000)
            wait(300)
            verify(!navigator.dialogOpen)
        }

        function test_noNoticeOverAPushedPage() {
            updateFeed.publish("1.5.0")
            const before = updateFeed.manifestRequests()
            const navigator = start()
            navigator.pushPage(Qt.createQmlObject("import QtQuick; Item {}", root))
            tryVerify(() => updateFeed.manifestRequests() === before + 1, 30000)
            wait(300)
            verify(!navigator.dialogOpen)
        }
    }
}
