import QtQuick
import QtQuick.Window
import QtTest
import App

// The settings screen driven by remote keys, with fakes of the account, sync and AniList
// holders and the real updater against the update feed's stand-in.
Item {
    id: root
    width: 1280
    height: 720

    property int returns: 0

    Component {
        id: page
        Navigator {
            anchors.fill: parent
            focus: true
            initialItem: TvSettingsScreen { returnToSidebar: () => root.returns++ }
        }
    }

    TestCase {
        id: test
        name: "SettingsScreen"
        when: windowShown
        visible: true

        property var navigator: null
        property var screen: null

        function init() {
            harness.resetSettings()
            harness.signOutNow()
            harness.unlinkAnilist()
            harness.versionDelayMs = 0
            root.returns = 0
            navigator = createTemporaryObject(page, root)
            screen = navigator.currentItem
            screen.forceActiveFocus()
            waitForRendering(screen)
        }
        function focused() { return root.Window.activeFocusItem }
        function has(card) { return TvFocus.isWithin(focused(), card) }
        function press(key, times) {
            for (let i = 0; i < (times || 1); ++i) keyClick(key)
        }
        // Moves focus down (or with `key`) the list until `card` has it.
        function focusCard(card, key) {
            for (let i = 0; i < 40 && !has(card); ++i) keyClick(key || Qt.Key_Down)
            verify(has(card), "focus reached the card")
        }

        function test_guestFirstThenSignedInCards() {
            const c = screen.cards
            verify(c.guest.visible && !c.account.visible && !c.signOut.visible)
            verify(has(c.guest), "the guest card takes focus first")
            compare(c.guest.statusText, "Sign In")
            harness.signIn("", "ada@example.com")
            tryVerify(() => c.account.visible && c.signOut.visible && !c.guest.visible, 30000)
            tryVerify(() => has(c.account), 30000, "focus moves to the account card shown in its place")
            compare(c.account.title, "ada@example.com")
            compare(c.account.description, "Not synced yet")
            compare(c.signOut.description, "ada@example.com")
            harness.setLastSynced(9, 5)
            compare(c.account.description, "Last synced: 09:05")
            keyClick(Qt.Key_Return)
            compare(harness.syncCalls, 1)
            harness.setSyncing(true)
            compare(c.account.statusText, "Syncing...")
            verify(c.account.isLoading)
            keyClick(Qt.Key_Return)
            compare(harness.syncCalls, 1, "select does nothing while syncing")
            keyClick(Qt.Key_Down)
            verify(has(c.signOut))
            keyClick(Qt.Key_Return)
            compare(harness.signOutCalls, 1)
            harness.signOutNow()
            tryVerify(() => has(c.guest), 30000)
        }

        function test_anilistCardsFollowTheLink() {
            const c = screen.cards
            verify(c.anilistConnect.visible && !c.anilistSync.visible)
            harness.linkAnilist("Mika $& Co")
            compare(c.anilistSync.title, "Connected as Mika $& Co")
            compare(c.anilistDisconnect.description, "Connected as Mika $& Co")
            focusCard(c.anilistSync)
            keyClick(Qt.Key_Return)
            compare(harness.refreshCalls, 1)
            harness.setAnilistLoading(true)
            keyClick(Qt.Key_Return)
            compare(harness.refreshCalls, 1, "no refresh while the list loads")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(harness.disconnectCalls, 1)
            harness.unlinkAnilist()
            tryVerify(() => has(c.anilistConnect), 30000)
        }

        function test_languageCycleAndUnknownCode() {
            const card = screen.cards.language
            focusCard(card)
            compare(card.statusText, "EN")
            const seen = []
            for (let i = 0; i < 3; ++i) {
                keyClick(Qt.Key_Return)
                seen.push(SettingsProvider.localeCode + ":" + card.statusText)
            }
            compare(seen, ["zh:中文", "vi:VI", "en:EN"])
            SettingsProvider.setLocaleCode("EN")
            compare(card.statusText, "EN")
            keyClick(Qt.Key_Return)
            compare(SettingsProvider.localeCode, "en")
        }

        function test_layoutCycleAndAnimeAudio() {
            const layout = screen.cards.navigationLayout
            focusCard(layout)
            const seen = []
            for (let i = 0; i < 3; ++i) {
                keyClick(Qt.Key_Return)
                seen.push(layout.statusText + ":" + layout.checked)
            }
            compare(seen, ["Compact:true", "Expanded:true", "Auto:false"])
            const audio = screen.cards.animeAudio
            compare(audio.value, "SUB")
            focusCard(audio)
            keyClick(Qt.Key_Return)
            compare(SettingsProvider.preferredAnimeAudio, "dub")
            compare(audio.value, "DUB")
            keyClick(Qt.Key_Return)
            compare(SettingsProvider.preferredAnimeAudio, "sub")
        }

        function test_selectionSpeedDimmedFocusableInert() {
            SettingsProvider.setAutoSelectFastestStream(false)
            const speed = screen.cards.selectionSpeed
            compare(speed.opacity, 0.45)
            compare(speed.value, "Balanced")
            focusCard(speed)
            keyClick(Qt.Key_Return)
            wait(100)
            verify(!navigator.dialogOpen, "nothing opens")
            verify(has(speed))
            SettingsProvider.setAutoSelectFastestStream(true)
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            const dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.currentRow && dialog.currentRow.activeFocus, 30000)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            compare(SettingsProvider.streamSelectionSpeed, 0)
            compare(speed.value, "Fast")
        }

        function test_blankServerIsAutoAndSelectResets() {
            const server = screen.cards.preferredServer
            SettingsProvider.setPreferredCorvaneServer("   ")
            compare(server.statusText, "AUTO")
            verify(!server.checked)
            compare(server.description, "Auto-detecting fastest server on each playback.")
            focusCard(server)
            keyClick(Qt.Key_Return)
            compare(SettingsProvider.preferredCorvaneServer, "")
            SettingsProvider.setPreferredCorvaneServer("Server 2")
            verify(server.checked)
            compare(server.statusText, "Server 2")
            compare(server.description, "Current preferred Zeus server: Server 2. Press to reset to auto.")
            keyClick(Qt.Key_Return)
            compare(SettingsProvider.preferredCorvaneServer, "")
        }

        function test_qualityDialogFocusesTheStoredValueAndCancelKeepsIt() {
            SettingsProvider.setPreferredResolution(720)
            const quality = screen.cards.preferredQuality
            compare(quality.value, "720p")
            focusCard(quality)
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            const dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.currentRow && dialog.currentRow.activeFocus, 30000)
            compare(dialog.currentRow.modelData.label, "720p")
            verify(dialog.currentRow.marked)
            compare(dialog.options.map(o => o.label), ["2160p", "1080p", "720p", "480p"])
            // Down to Cancel, select it.
            press(Qt.Key_Down, 2)
            verify(dialog.cancelButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            compare(SettingsProvider.preferredResolution, 720)
            tryVerify(() => has(quality), 30000, "focus comes back to the card")
            // Back closes without a change too; choosing 2160 stores it.
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            tryVerify(() => navigator._dialogs[0].popup.currentRow.activeFocus, 30000)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !navigator.dialogOpen, 30000)
            compare(SettingsProvider.preferredResolution, 720)
            wait(450)  // the back gate
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            tryVerify(() => navigator._dialogs[0].popup.currentRow.activeFocus, 30000)
            press(Qt.Key_Up, 2)
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            compare(SettingsProvider.preferredResolution, 2160)
        }

        function test_shareAndCommunityDialogsFocusCancel() {
            focusCard(screen.cards.share)
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            let dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.cancelButton.activeFocus, 30000)
            press(Qt.Key_Up, 3)
            verify(dialog.cancelButton.activeFocus, "nothing else takes focus")
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            keyClick(Qt.Key_Down)
            verify(has(screen.cards.community))
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.cancelButton.activeFocus, 30000)
            // A tap outside closes it.
            mouseClick(root, 20, 20)
            tryVerify(() => !navigator.dialogOpen, 30000)
        }

        function test_listOrderSkipsTheInfoCardAndTheThemeRowArrows() {
            const c = screen.cards
            focusCard(c.autoCheckUpdates)
            keyClick(Qt.Key_Up)
            verify(has(c.animeAudio), "the version card takes no focus")
            // Into the theme row from above: the current theme's preview.
            SettingsProvider.setUiTheme(2)
            focusCard(c.autoScrobble, Qt.Key_Up)
            keyClick(Qt.Key_Down)
            const gallery = screen.themeGallery
            verify(gallery.preview(2).activeFocus)
            keyClick(Qt.Key_Left)
            verify(gallery.preview(1).activeFocus)
            keyClick(Qt.Key_Left)
            verify(gallery.preview(0).activeFocus)
            compare(root.returns, 0)
            keyClick(Qt.Key_Left)
            compare(root.returns, 1, "left on the first preview goes back to the navigation")
            press(Qt.Key_Right, 5)
            verify(gallery.preview(4).activeFocus)
            keyClick(Qt.Key_Return)
            compare(SettingsProvider.uiTheme, 4)
            keyClick(Qt.Key_Down)
            verify(has(c.navigationLayout))
            keyClick(Qt.Key_Left)
            compare(root.returns, 2)
            keyClick(Qt.Key_Right)
            verify(has(c.navigationLayout), "right stays")
        }

        function test_versionLoadsThenShows() {
            harness.versionDelayMs = 400
            const nav = createTemporaryObject(page, root)
            const other = nav.currentItem
            compare(other.cards.currentVersion.value, "Loading...")
            tryCompare(other.cards.currentVersion, "value", "v1.2.0 (5)", 30000)
        }

        function test_manualCheckRunsOnceAtATime() {
            updateFeed.publish("1.3.0", "ok", "Faster start.")
            const check = screen.cards.checkForUpdates
            focusCard(check)
            const before = updateFeed.manifestRequests()
            keyClick(Qt.Key_Return)
            compare(check.title, "Checking for updates...")
            verify(check.isLoading)
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            compare(updateFeed.manifestRequests(), before + 1, "two quick selects make one request")
            verify(!screen.isCheckingForUpdate)
            compare(check.title, "Check for Updates")
            compare(navigator._dialogs[0].popup.manifest.version, "1.3.0")
        }

        function test_skippedVersionStillOfferedByHand() {
            updateFeed.publish("1.3.0", "ok", "")
            // Skip it from the dialog first.
            focusCard(screen.cards.checkForUpdates)
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            const dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.mainButton.activeFocus, 30000)
            dialog.skipButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => !navigator.dialogOpen, 30000)
            compare(SettingsProvider.skippedUpdateVersion, "1.3.0")
            tryVerify(() => has(screen.cards.checkForUpdates), 30000)
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            compare(navigator._dialogs[0].popup.manifest.version, "1.3.0")
        }

        function test_snackBarsForUpToDateAndFailure() {
            updateFeed.publish("1.1.0", "ok", "")
            focusCard(screen.cards.checkForUpdates)
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.snackBar.shown, 30000)
            compare(screen.snackBar.text, "ZelvikTV is up to date")
            compare(screen.snackBar.icon, "check_circle")
            verify(!navigator.dialogOpen)
            updateFeed.breakManifest()
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.snackBar.text !== "ZelvikTV is up to date", 30000)
            verify(screen.snackBar.text.length > 0)
            compare(screen.snackBar.text, "Update manifest signature is invalid")
            verify(Qt.colorEqual(screen.snackBar.background, "#7f1d1d"))
        }
    }
}
