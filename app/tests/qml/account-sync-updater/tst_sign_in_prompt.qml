import QtQuick
import QtTest
import App

// A sign-in link names its account in a modal prompt: Cancel is focused, Back cancels and
// changes nothing, confirming signs in; the question in the three languages.
TestCase {
    id: test
    name: "SignInPrompt"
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
        tryVerify(() => host.popup.opened, 30000, "opened " + ModalPrompts.pending + " " + ModalPrompts.message)
        tryVerify(() => host.dialog.cancelButton && host.dialog.cancelButton.activeFocus, 30000, "cancel focused; focus is " + (test.Window.activeFocusItem))
        wait(250)  // the focus ring's growth
    }

    function test_1_back_cancels_and_changes_nothing() {
        openFromLink()
        compare(host.dialog.message, "Sign in as \u2068Ada Lovelace\u2069 (\u2068ada@example.com\u2069)?")
        compare(host.dialog.confirmButton.Accessible.name, "Sign In")
        grabImage(test).save(harness.screenshotDir + "/sign-in-prompt-en.png")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !host.popup.visible, 30000)
        wait(200)
        verify(!harness.signedIn)
        verify(!harness.tokenStored)
        verify(backdrop.activeFocus, "focus goes back where it was")
    }

    function test_2_cancel_by_ok_on_the_focused_button() {
        wait(450)  // past the back gate
        openFromLink()
        keyClick(Qt.Key_Return)
        tryVerify(() => !host.popup.visible, 30000)
        verify(!harness.tokenStored)
    }

    function test_3_confirm_signs_in() {
        openFromLink()
        keyClick(Qt.Key_Right)
        verify(host.dialog.confirmButton.activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => harness.signedIn, 30000)
        verify(harness.tokenStored)
        harness.signOut()
        tryVerify(() => !harness.signedIn, 30000)
    }

    function test_4_languages() {
        const expected = {
            "vi": "Đăng nhập với tài khoản \u2068Ada Lovelace\u2069 (\u2068ada@example.com\u2069)?",
            "zh": "以 \u2068Ada Lovelace\u2069（\u2068ada@example.com\u2069）的身份登录？"
        }
        for (const code of ["vi", "zh"]) {
            harness.setLocale(code)
            openFromLink()
            compare(host.dialog.message, expected[code])
            grabImage(test).save(harness.screenshotDir + "/sign-in-prompt-" + code + ".png")
            mouseClick(host.dialog.cancelButton)
            tryVerify(() => !host.popup.visible, 30000)
        }
        verify(!harness.signedIn)
    }
}
