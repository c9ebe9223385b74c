import QtQuick
import App

// Signs the device in to the account: a code to approve on a phone or computer (QR code and
// address), polled until the account server hands out a token, or e-mail and password beside
// it. Pops with true once the account state holds a user and a token; Cancel and Back pop
// without a result. An expired code is replaced by a new one with a notice.
FocusScope {
    id: screen
    objectName: "TvAuthScreen"

    readonly property var skin: AppTheme.skin
    readonly property alias flow: flow
    readonly property var t: flow.texts
    readonly property color errorColor: skin.dark ? Qt.rgba(1, 82 / 255, 82 / 255, 1) : skin.accentDeep
    readonly property Item cancelButton: titleRow.cancelButton
    readonly property Item emailField: emailField
    readonly property Item passwordField: passwordField
    readonly property Item signInButton: signInButton

    focus: true
    // Arrows move between the fields and buttons like on every other page.
    property bool tvTraversalScope: true
    Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, screen, null) }

    AccountSignInModel {
        id: flow
        locale: AppTheme.locale
        onSucceeded: announce => {
            if (announce) flow.showSnackBar(screen, screen.t.success, true)
            screen._pop(true)
        }
        onCodeExpired: notice => flow.showSnackBar(screen, notice, false)
    }
    Component.onDestruction: flow.dispose()

    function _pop(result) {
        flow.dispose()
        const navigator = Routes.navigatorOf(screen)
        if (navigator) navigator.popPage(result)
    }
    function _handleEmailSignIn() { flow.signInWithEmail(emailField.text, passwordField.text) }

    Rectangle { anchors.fill: parent; color: screen.skin.background }

    AuthTitleRow {
        id: titleRow
        x: 48; y: 32
        width: screen.width - 96
        title: screen.t.title
        cancelLabel: screen.t.cancel
        onCancelled: screen._pop(null)
    }

    Row {
        id: panels
        x: 48
        anchors.top: titleRow.bottom
        anchors.topMargin: 28
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: screen.width - 96
        spacing: 24
        readonly property real share: (width - spacing) / 10

        AuthPanel {
            id: devicePanel
            width: panels.share * 6
            height: panels.height

            Spinner {
                objectName: "auth_code_loading"
                anchors.centerIn: parent
                visible: flow.loading
                running: visible
                size: 40
                color: screen.skin.accent
            }

            TvErrorView {
                id: codeError
                objectName: "auth_code_error"
                visible: !flow.loading && flow.error.length > 0
                anchors.centerIn: parent
                width: parent.width - 80
                message: flow.error
                retryLabel: screen.t.retry
                iconColor: screen.errorColor
                onRetry: flow.retry()
            }

            Row {
                id: codeView
                objectName: "auth_code_view"
                visible: !flow.loading && flow.error.length === 0 && flow.hasCode
                anchors.verticalCenter: parent.verticalCenter
                x: 32
                width: parent.width - 64
                spacing: 32

                AuthQrCode {
                    id: qr
                    objectName: "auth_qr"
                    anchors.verticalCenter: parent.verticalCenter
                    size: Math.min(210, devicePanel.height - 48)
                    text: flow.qrText
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: codeView.width - qr.width - codeView.spacing
                    spacing: 14
                    AppText {
                        width: parent.width
                        text: screen.t.qrHeading
                        wrapMode: Text.Wrap
                        font.family: screen.skin.displayFont
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: screen.skin.textPrimary
                    }
                    AppText {
                        objectName: "auth_visit"
                        width: parent.width
                        text: screen.t.visitBefore + flow.verificationUri + screen.t.visitAfter
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 14
                        color: screen.skin.textSecondary
                    }
                    Rectangle {
                        width: Math.min(parent.width, code.implicitWidth + 40)
                        height: code.implicitHeight + 20
                        radius: 10
                        color: screen.skin.background
                        border.width: 2
                        border.color: screen.skin.accent
                        AppText {
                            id: code
                            objectName: "auth_user_code"
                            anchors.centerIn: parent
                            text: flow.userCode
                            font.family: screen.skin.monoFont
                            font.pixelSize: 32
                            font.weight: Font.Black
                            font.letterSpacing: 4
                            color: screen.skin.textPrimary
                        }
                    }
                    AppText {
                        objectName: "auth_notice"
                        visible: flow.notice.length > 0
                        width: parent.width
                        text: flow.notice
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: screen.skin.success
                    }
                    Row {
                        spacing: 10
                        Spinner {
                            anchors.verticalCenter: parent.verticalCenter
                            size: 16
                            color: screen.skin.textMuted
                            running: codeView.visible
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: screen.t.waiting
                            font.family: screen.skin.bodyFont
                            font.pixelSize: 13
                            color: screen.skin.textMuted
                        }
                    }
                }
            }
        }

        AuthPanel {
            id: emailPanel
            width: panels.share * 4
            height: panels.height

            Column {
                x: 28
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 56
                spacing: 14

                AppText {
                    width: parent.width
                    text: screen.t.emailHeading
                    wrapMode: Text.Wrap
                    font.family: screen.skin.displayFont
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: screen.skin.textPrimary
                }
                Rectangle {
                    objectName: "auth_email_error"
                    visible: flow.emailError.length > 0
                    width: parent.width
                    height: emailErrorText.implicitHeight + 20
                    radius: 8
                    color: Qt.rgba(screen.errorColor.r, screen.errorColor.g, screen.errorColor.b, 0.15)
                    border.width: 1
                    border.color: screen.errorColor
                    AppText {
                        id: emailErrorText
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 24
                        text: flow.emailError
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 13
                        color: screen.errorColor
                    }
                }
                AuthTextField {
                    id: emailField
                    objectName: "auth_email"
                    width: parent.width
                    label: screen.t.email
                    inputHints: Qt.ImhEmailCharactersOnly
                }
                AuthTextField {
                    id: passwordField
                    objectName: "auth_password"
                    width: parent.width
                    label: screen.t.password
                    secret: true
                }
                AuthButton {
                    id: signInButton
                    objectName: "auth_sign_in"
                    width: parent.width
                    height: 48
                    text: screen.t.signIn
                    busy: flow.signingIn
                    action: () => { if (!flow.signingIn) screen._handleEmailSignIn() }
                }
            }
        }
    }
}
