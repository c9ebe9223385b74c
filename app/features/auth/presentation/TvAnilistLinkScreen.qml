import QtQuick
import App

// Links an AniList account through the account server: a code to approve on another device (QR
// code and address), polled at most once at a time until the server reports the link. An
// expired code is replaced at once, its notice kept under the new code. Pops with true once
// linked; Cancel and Back pop without a result.
FocusScope {
    id: screen
    objectName: "TvAnilistLinkScreen"

    readonly property var skin: AppTheme.skin
    readonly property alias flow: flow
    readonly property var t: flow.texts
    readonly property color errorColor: skin.dark ? Qt.rgba(1, 82 / 255, 82 / 255, 1) : skin.accentDeep
    readonly property Item cancelButton: titleRow.cancelButton
    readonly property Item retryButton: retryButton

    focus: true
    // Arrows move between the fields and buttons like on every other page.
    property bool tvTraversalScope: true
    Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, screen, null) }

    AnilistLinkModel {
        id: flow
        locale: AppTheme.locale
        onSucceeded: {
            flow.showSnackBar(screen, screen.t.success, true)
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

    Rectangle { anchors.fill: parent; color: screen.skin.background }

    AuthTitleRow {
        id: titleRow
        x: 48; y: 32
        width: screen.width - 96
        title: screen.t.title
        cancelLabel: screen.t.cancel
        onCancelled: screen._pop(null)
        trailing: AuthButton {
            id: retryButton
            objectName: "anilist_link_retry"
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            filled: false
            icon: "refresh"
            text: screen.t.retry
            action: () => flow.retry()
        }
    }

    AuthPanel {
        id: panel
        x: 48
        anchors.top: titleRow.bottom
        anchors.topMargin: 28
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: screen.width - 96

        Column {
            anchors.centerIn: parent
            visible: flow.loading
            spacing: 16
            Spinner {
                objectName: "anilist_link_loading"
                anchors.horizontalCenter: parent.horizontalCenter
                running: flow.loading
                size: 40
                color: screen.skin.accent
            }
            AppText {
                objectName: "anilist_link_loading_notice"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: flow.notice.length > 0
                text: flow.notice
                font.family: screen.skin.bodyFont
                font.pixelSize: 14
                color: screen.skin.textSecondary
            }
        }

        TvErrorView {
            objectName: "anilist_link_error"
            visible: !flow.loading && (flow.error.length > 0 || !flow.hasCode)
            anchors.centerIn: parent
            width: Math.min(560, parent.width - 80)
            message: flow.error.length > 0 ? flow.error : screen.t.startError
            retryLabel: screen.t.retry
            iconColor: screen.errorColor
            onRetry: flow.retry()
        }

        Row {
            id: codeView
            objectName: "anilist_link_code_view"
            visible: !flow.loading && flow.error.length === 0 && flow.hasCode
            anchors.centerIn: parent
            width: Math.min(parent.width - 80, 860)
            spacing: 40

            AuthQrCode {
                id: qr
                objectName: "anilist_link_qr"
                anchors.verticalCenter: parent.verticalCenter
                size: Math.min(210, panel.height - 48)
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
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: screen.skin.textPrimary
                }
                AppText {
                    objectName: "anilist_link_visit"
                    visible: flow.verificationUri.length > 0
                    width: parent.width
                    text: screen.t.visitBefore + flow.verificationUri + screen.t.visitAfter
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.family: screen.skin.bodyFont
                    font.pixelSize: 14
                    color: screen.skin.textSecondary
                }
                Row {
                    spacing: 12
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: screen.t.codePrefix
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 16
                        color: screen.skin.textSecondary
                    }
                    Rectangle {
                        width: code.implicitWidth + 36
                        height: code.implicitHeight + 18
                        radius: 10
                        color: screen.skin.background
                        border.width: 2
                        border.color: screen.skin.accent
                        AppText {
                            id: code
                            objectName: "anilist_link_user_code"
                            anchors.centerIn: parent
                            text: flow.userCode
                            font.family: screen.skin.monoFont
                            font.pixelSize: 28
                            font.weight: Font.Black
                            font.letterSpacing: 2
                            color: screen.skin.textPrimary
                        }
                    }
                }
                AppText {
                    objectName: "anilist_link_notice"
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
}
