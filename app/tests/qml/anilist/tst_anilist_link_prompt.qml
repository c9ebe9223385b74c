import QtQuick
import QtTest
import App

// An AniList ticket link names the AniList account in a modal prompt before anything is kept:
// Back declines and stores nothing, confirming links; the question in the three languages.
TestCase {
    id: test
    name: "AnilistLinkPrompt"
    when: windowShown
    visible: true
    width: 1280
    height: 720

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: AppTheme.skin.background
        focus: true
        Text {
            anchors.centerIn: parent
            text: "ZelvikTV"
            font.pixelSize: 64
            color: AppTheme.skin.textSecondary
        }
    }
    ModalPromptHost { id: host }

    function initTestCase() {
        AppTheme.skin = Themes.skin(0, true)
        tryVerify(() => harness.ready, 30000)
    }

    function openFromLink() {
        harness.deliverLink()
        tryVerify(() => host.popup.opened, 30000)
        tryVerify(() => host.dialog.cancelButton && host.dialog.cancelButton.activeFocus, 30000)
        wait(250)  // the focus ring's growth
    }

    function test_1_back_declines_and_keeps_nothing() {
        openFromLink()
        compare(host.dialog.message, "Link the AniList account \u2068Mika\u2069 to ZelvikTV?")
        compare(host.dialog.confirmButton.Accessible.name, "Link")
        grabImage(test).save(harness.screenshotDir + "/anilist-link-prompt-en.png")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !host.popup.visible, 30000)
        wait(200)
        verify(!harness.linked)
        verify(!harness.tokenStored)
    }

    function test_2_confirm_links() {
        wait(450)  // past the back gate
        openFromLink()
        keyClick(Qt.Key_Right)
        verify(host.dialog.confirmButton.activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => harness.linked, 30000)
        verify(harness.tokenStored)
        harness.unlink()
        tryVerify(() => !harness.linked, 30000)
    }

    function test_3_languages() {
        const expected = {
            "vi": "Liên kết tài khoản AniList \u2068Mika\u2069 với ZelvikTV?",
            "zh": "将 AniList 账号 \u2068Mika\u2069 关联到 ZelvikTV？"
        }
        for (const code of ["vi", "zh"]) {
            harness.setLocale(code)
            openFromLink()
            compare(host.dialog.message, expected[code])
            grabImage(test).save(harness.screenshotDir + "/anilist-link-prompt-" + code + ".png")
            mouseClick(host.dialog.cancelButton)
            tryVerify(() => !host.popup.visible, 30000)
        }
        verify(!harness.linked)
    }
}
