import QtQuick
import QtQuick.Window
import QtTest
import App

// The update dialog against the update feed's stand-in and the real updater, driven by keys.
Item {
    id: root
    width: 1280
    height: 720

    Component {
        id: page
        Navigator {
            anchors.fill: parent
            focus: true
            initialItem: FocusScope { focus: true }
        }
    }
    UpdateDialog { id: updates }

    TestCase {
        name: "UpdateDialog"
        when: windowShown
        visible: true

        property var navigator: null
        property var closed: null

        function init() {
            harness.resetSettings()
            navigator = createTemporaryObject(page, root)
            navigator.currentItem.forceActiveFocus()
            closed = null
        }
        // Publishes, checks by hand as the settings screen does, and opens the dialog. The check
        // reports a version without this platform's package as up to date, so "none" opens the
        // dialog with such a manifest as it is.
        function offer(packageKind, changelog) {
            let manifest = { version: "1.3.0", buildNumber: 9, changelog: "",
                             platforms: { macos: { url: "https://example.org/p.zip", size: 1 } } }
            if (packageKind !== "none") {
                updateFeed.publish("1.3.0", packageKind, changelog === undefined ? "Faster start.\nSmaller downloads." : changelog)
                let result = null
                AppUpdaterProvider.checkForUpdate(true, r => { result = r })
                tryVerify(() => result !== null, 30000)
                compare(result.status, "updateAvailable")
                manifest = result.manifest
            }
            updates.show(navigator.currentItem, manifest).then(() => { closed = true })
            tryVerify(() => navigator.dialogOpen, 30000)
            const dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.opened && dialog.mainButton.activeFocus, 30000)
            return dialog
        }
        function find(item, name) {
            if (item.objectName === name) return item
            for (const child of item.children) {
                const found = find(child, name)
                if (found) return found
            }
            return null
        }

        function test_offerFocusesUpdateNowAndLaterCloses() {
            const dialog = offer("ok", "")
            compare(dialog.model.changelog, "Performance improvements and bug fixes.")
            verify(dialog.model.sizeText.length > 0)
            verify(dialog.closeButton.visible)
            compare(dialog.mainButton.label, "Update Now")
            keyClick(Qt.Key_Left)
            verify(dialog.laterButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => closed === true, 30000)
        }

        function test_focusTakenByThePageBehindComesBack() {
            // The page places its focus late (its route's transition ending after the offer).
            const dialog = offer("ok", "")
            tryVerify(() => dialog.mainButton.activeFocus, 30000)
            navigator.currentItem.forceActiveFocus()
            tryVerify(() => dialog.mainButton.activeFocus, 30000)
            // The remote's keys reach the dialog again.
            keyClick(Qt.Key_Left)
            verify(dialog.laterButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => closed === true, 30000)
        }

        function test_noPackageGivesTheErrorAndRetry() {
            const dialog = offer("none")
            compare(dialog.model.sizeText, "")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.hasError, 30000)
            compare(dialog.model.errorText, "No download package available for linux.")
            compare(dialog.mainButton.label, "Retry")
            verify(dialog.mainButton.visible)
            verify(!dialog.model.isUpdating)
            keyClick(Qt.Key_Escape)
            tryVerify(() => closed === true, 30000)
        }

        function test_busyShowsNoControlAndBackCancelsTheDownload() {
            const dialog = offer("slow")
            const cutBefore = updateFeed.cutShortPackages()
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.isUpdating, 30000)
            verify(!dialog.mainButton.visible && !dialog.closeButton.visible && !dialog.skipButton.visible)
            tryVerify(() => dialog.model.downloadProgress > 0.05, 30000)
            verify(/^Downloading\.\.\. \d+%$/.test(dialog.model.statusText))
            // A tap outside does nothing; Back closes and the stand-in sees the download go.
            mouseClick(root, 10, 10)
            wait(100)
            verify(navigator.dialogOpen)
            keyClick(Qt.Key_Escape)
            tryVerify(() => closed === true, 30000)
            tryVerify(() => updateFeed.cutShortPackages() > cutBefore, 30000)
        }

        function test_mismatchThenRetryAndTheInstallerComingBack() {
            let dialog = offer("mismatch")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.hasError, 30000)
            compare(dialog.model.errorText, "Package integrity verification failed (SHA-256 mismatch).")
            tryVerify(() => dialog.mainButton.activeFocus, 30000, "focus back on the main button")
            compare(dialog.mainButton.label, "Retry")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.attempts === 2 && dialog.model.hasError, 30000)
            wait(450)  // the back gate, after the previous test's Back
            keyClick(Qt.Key_Escape)
            tryVerify(() => closed === true, 30000)

            wait(450)  // the back gate
            const started = updateFeed.detachedStarts()
            dialog = offer("ok")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.installerReturned, 30000)
            compare(dialog.model.statusText, "Installing update...")
            compare(updateFeed.detachedStarts(), started + 1)
            verify(!dialog.mainButton.visible)
            verify(dialog.closeButton.visible, "the close icon comes back")
            tryVerify(() => dialog.closeButton.activeFocus, 30000)
            keyClick(Qt.Key_Return)
            tryVerify(() => closed === true, 30000)
        }

        function test_skipStoresTheVersionAndCloses() {
            const dialog = offer("ok")
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            verify(dialog.skipButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => closed === true, 30000)
            compare(SettingsProvider.skippedUpdateVersion, "1.3.0")
            let result = null
            AppUpdaterProvider.checkForUpdate(false, r => { result = r })
            tryVerify(() => result !== null, 30000)
            compare(result.status, "skipped")
        }
    }
}
