import QtQuick
import QtTest
import App

// Screens of the settings hub and its dialogs at 1280x720, saved into harness.screenshotDir
// (ZELVIK_SCREENSHOT_DIR, else a folder in the temporary directory).
Item {
    id: root
    width: 1280
    height: 720

    // As the root application does: the skin and language follow the settings.
    readonly property var theme: Themes.themeData(SettingsProvider.uiTheme, SettingsProvider.isDarkMode)
    Binding { target: AppTheme; property: "skin"; value: root.theme.skin }
    Binding { target: AppTheme; property: "data"; value: root.theme }
    Binding { target: AppTheme; property: "locale"; value: Themes.resolveLocale(SettingsProvider.localeCode) }
    Rectangle {
        anchors.fill: parent
        color: AppTheme.skin.background
    }

    Component {
        id: page
        Navigator {
            anchors.fill: parent
            focus: true
            initialItem: TvSettingsScreen {}
        }
    }

    TestCase {
        name: "SettingsScreenshots"
        when: windowShown
        visible: true

        property var navigator: null

        function init() {
            harness.resetSettings()
            harness.signOutNow()
            harness.unlinkAnilist()
            navigator = createTemporaryObject(page, root)
            navigator.currentItem.forceActiveFocus()
        }
        function save(name) {
            waitForRendering(root)
            wait(350)  // focus scale and scrolling settle
            grabImage(root).save(harness.screenshotDir + "/" + name + ".png")
        }
        function openDialog(card) {
            const screen = navigator.currentItem
            card.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => navigator.dialogOpen, 30000)
            const dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.opened, 30000)
            return dialog
        }
        function closeDialog() {
            navigator._dialogs[0].popup.close()
            tryVerify(() => !navigator.dialogOpen, 30000)
        }
        function offerUpdate(kind) {
            updateFeed.publish("1.3.0", kind, "Faster start on every hub.\nThe player keeps subtitles in sync after a seek.\nFixes for AniList scrobbling.")
            let result = null
            AppUpdaterProvider.checkForUpdate(true, r => { result = r })
            tryVerify(() => result !== null, 30000)
            updateDialog.show(navigator.currentItem, result.manifest)
            tryVerify(() => navigator.dialogOpen, 30000)
            const dialog = navigator._dialogs[0].popup
            tryVerify(() => dialog.opened && dialog.mainButton.activeFocus, 30000)
            return dialog
        }
        UpdateDialog { id: updateDialog }

        function test_settingsScreens() {
            save("settings-guest-dark")
            harness.signIn("Ada Lovelace", "ada@example.com")
            harness.setLastSynced(9, 5)
            harness.linkAnilist("mika_watches")
            SettingsProvider.setDarkMode(false)
            save("settings-signed-in-light")
            SettingsProvider.setLocaleCode("vi")
            SettingsProvider.setDarkMode(true)
            const screen = navigator.currentItem
            screen.cards.preferredServer.forceActiveFocus()
            save("settings-signed-in-vi")
            SettingsProvider.setLocaleCode("en")
            screen.cards.checkForUpdates.forceActiveFocus()
            save("settings-updates-section")
        }

        function test_settingsDialogs() {
            const screen = navigator.currentItem
            SettingsProvider.setPreferredResolution(720)
            openDialog(screen.cards.preferredQuality)
            save("dialog-quality")
            closeDialog()
            openDialog(screen.cards.selectionSpeed)
            save("dialog-selection-speed")
            closeDialog()
            openDialog(screen.cards.share)
            wait(200)
            save("dialog-share")
            closeDialog()
            openDialog(screen.cards.community)
            wait(200)
            save("dialog-community")
            closeDialog()
        }

        function test_updateDialogStates() {
            let dialog = offerUpdate("slow")
            save("update-offer")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.downloadProgress >= 0.4, 30000)
            save("update-downloading")
            closeDialog()
            dialog = offerUpdate("mismatch")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.hasError, 30000)
            save("update-failed")
            closeDialog()
            dialog = offerUpdate("ok")
            keyClick(Qt.Key_Return)
            tryVerify(() => dialog.model.installerReturned, 30000)
            save("update-installer-returned")
            closeDialog()
        }
    }
}
