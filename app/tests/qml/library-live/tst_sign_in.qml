import QtQuick
import QtQuick.Window
import QtTest
import App

// The account sign-in and AniList link pages over the account server's stand-in, their polls on
// the test clock: the code panel, approval, a refused session, expiry, the code error, e-mail
// sign-in and Cancel.
Item {
    id: root
    width: 1280
    height: 720

    property bool dark: true
    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, root.dark) }

    Component {
        id: stack
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: Item {}
        }
    }
    Component { id: authPage; TvAuthScreen {} }
    Component { id: linkPage; TvAnilistLinkScreen {} }

    TestCase {
        name: "SignIn"
        when: windowShown
        visible: true

        property var nav: null
        property var screen: null
        property var result: undefined
        property var pushed: null

        function named(item, name) {
            if (!item) return null
            if (item.objectName === name) return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = named(children[i], name)
                if (found) return found
            }
            return null
        }
        function snackBar() { return named(root.Window.window.contentItem, "SnackBar") }
        function open(page) {
            result = undefined
            // A page of an earlier test may settle late (its navigator goes with a delay).
            const push = {}
            pushed = push
            nav.pushPage(page).then(r => { if (pushed === push) result = r })
            tryVerify(() => nav.depth === 2 && nav.currentItem.objectName.length > 0, 30000)
            screen = nav.currentItem
            tryVerify(() => !screen.flow.loading, 30000)
            return screen
        }
        function shoot(name) {
            if (!screenshotDir) return
            wait(300)
            grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }
        function typeInto(field, text) {
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)  // the cursor goes into the field
            verify(field.input.activeFocus)
            for (const c of text) keyClick(c)
            keyClick(Qt.Key_Return)  // back to the field, submitting nothing
            verify(field.activeFocus)
        }

        function init() {
            AppTheme.locale = "en"
            root.dark = true
            live.setDeviceInterval(5)
            live.setCompleteUri(true)
            live.signOut()
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
        }

        function test_codePanelAndApproval() {
            open(authPage)
            verify(screen.cancelButton.activeFocus, "Cancel takes the focus")
            const code = named(screen, "auth_user_code").text
            verify(/^ZLVK - \d{4}$/.test(code), code)
            const raw = code.replace(" - ", "-")
            compare(named(screen, "auth_qr").text, live.accountBaseUrl() + "/device?user_code=" + raw)
            verify(named(screen, "auth_visit").text.startsWith("Or visit " + live.accountBaseUrl() + "/device on any"))
            shoot("sign_in_dark")

            const polls = live.accountRequests("/api/auth/device/token")
            live.approve(raw)
            live.advance(4999)
            wait(100)
            compare(live.accountRequests("/api/auth/device/token"), polls)
            live.advance(1)
            tryVerify(() => result !== undefined, 30000)
            compare(result, true)
            verify(live.signedIn())
            tryVerify(() => snackBar() && snackBar().visible && snackBar().Accessible.name === "TV device authorized successfully!", 30000)
            shoot("sign_in_success_snack")
        }

        function test_lightThemeWithoutCompleteAddress() {
            root.dark = false
            live.setCompleteUri(false)
            open(authPage)
            compare(named(screen, "auth_qr").text, live.accountBaseUrl() + "/device")
            shoot("sign_in_light")
        }

        // Approved, but the session check refuses the token: the device panel tells so and
        // offers a new code; the page stays.
        function test_refusedSessionShowsTheError() {
            open(authPage)
            live.approve(named(screen, "auth_user_code").text.replace(" - ", "-"))
            live.failAccount("/api/auth/get-session", 401, 1)
            live.advance(5000)
            const error = named(screen, "auth_code_error")
            tryVerify(() => error.visible, 30000)
            compare(error.message, "Sign-in failed. Please check credentials.")
            compare(result, undefined)
            verify(!live.signedIn())
            error.retryButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => named(screen, "auth_code_view").visible, 30000)
        }

        function test_expiredCodeIsReplacedWithANotice() {
            open(authPage)
            const first = named(screen, "auth_user_code").text
            live.expireCode(first.replace(" - ", "-"))
            live.advance(5000)
            tryVerify(() => named(screen, "auth_user_code").text !== first && !screen.flow.loading, 30000)
            compare(named(screen, "auth_notice").text, "Code expired — generating a new one")
            verify(named(screen, "auth_notice").visible)
            tryVerify(() => snackBar() && snackBar().visible && snackBar().Accessible.name === "Code expired — generating a new one", 30000)
        }

        function test_codeRequestFailure() {
            live.failAccount("/api/auth/device/code", 400, 1)
            open(authPage)
            const error = named(screen, "auth_code_error")
            verify(error.visible)
            compare(error.message, "Failed to generate sign-in code. Please check server connection.")
            verify(!error.retryButton.activeFocus, "Retry is not focused on its own")
            shoot("sign_in_code_error")
            // The e-mail panel stays usable.
            typeInto(screen.emailField, "ada@example.com")
        }

        function test_emailSignIn() {
            open(authPage)
            const before = live.accountRequests("/api/auth/sign-in/email")
            screen.signInButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(named(screen, "auth_email_error").visible, true)
            compare(screen.flow.emailError, "Please enter both email and password.")
            compare(live.accountRequests("/api/auth/sign-in/email"), before)

            typeInto(screen.emailField, "ada@example.com")
            typeInto(screen.passwordField, "nope")
            compare(screen.passwordField.input.displayText, "••••")
            screen.signInButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(screen.flow.signingIn)
            verify(screen.signInButton.busy)
            keyClick(Qt.Key_Return)  // while it runs: nothing more
            tryVerify(() => !screen.flow.signingIn, 30000)
            compare(live.accountRequests("/api/auth/sign-in/email"), before + 1)
            verify(screen.flow.emailError.length > 0)
            compare(screen.emailField.text, "ada@example.com")
            compare(screen.passwordField.text, "nope")
            shoot("sign_in_email_error")

            screen.passwordField.text = "analytical"
            screen.signInButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => result !== undefined, 30000)
            compare(result, true)
        }

        function test_cancelAndBackPopWithoutResult() {
            open(authPage)
            keyClick(Qt.Key_Return)  // Cancel has the focus
            tryVerify(() => result !== undefined, 30000)
            compare(result, null)
            open(linkPage)
            keyClick(Qt.Key_Escape)
            tryVerify(() => result !== undefined, 30000)
            compare(result, null)
        }

        function test_anilistLinkExpiryAndApproval() {
            live.setDeviceInterval(1)
            open(linkPage)
            verify(screen.cancelButton.activeFocus)
            compare(screen.flow.pollPeriodMs, 2000)
            const first = screen.flow.userCode
            verify(/^ANI-\d+$/.test(first), first)
            compare(named(screen, "anilist_link_user_code").text, first)
            live.expireAnilist("anilist-dev-" + first.substring(4))
            live.advance(2000)
            tryVerify(() => screen.flow.userCode !== first && screen.flow.hasCode, 30000)
            verify(named(screen, "anilist_link_notice").visible)
            compare(named(screen, "anilist_link_notice").text, "Code expired — generating a new one")
            shoot("anilist_link_expired")

            live.linkAnilist("anilist-dev-" + screen.flow.userCode.substring(4))
            live.advance(2000)
            tryVerify(() => result !== undefined, 30000)
            compare(result, true)
            tryVerify(() => snackBar() && snackBar().Accessible.name === "AniList connected", 30000)
        }

        function test_anilistLinkStartFailure() {
            live.failAccount("/api/anilist/device/start", 400, 1)
            open(linkPage)
            const error = named(screen, "anilist_link_error")
            verify(error.visible)
            compare(error.message, "Failed to generate sign-in code. Please check server connection.")
            screen.retryButton.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => screen.flow.hasCode, 30000)
            verify(!error.visible)
        }

        function test_vietnamese() {
            AppTheme.locale = "vi"
            open(authPage)
            compare(screen.t.title, "Đăng nhập trên TV")
            shoot("sign_in_vi")
        }
    }
}
