import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import App

// The update offer: version and size, the changelog, then either the three buttons (skip,
// later, update) or, while an update runs, the progress bar with its status line and no
// control. A failure shows its text and turns the main button into "Retry". Closing the dialog
// by any means (close icon, "Later", Back) cancels a running download.
Popup {
    id: dialog

    property var manifest: ({})
    property var result: null
    readonly property var skin: AppTheme.skin
    readonly property var model: state
    readonly property var texts: state.texts
    readonly property Item mainButton: updateButton
    readonly property Item closeButton: closeIcon
    readonly property Item skipButton: skip
    readonly property Item laterButton: later
    // No control but the close icon once the installer has come back.
    readonly property bool _showButtons: !state.isUpdating
    readonly property bool _showClose: !state.isUpdating || state.installerReturned

    UpdateDialogModel {
        id: state
        manifest: dialog.manifest
        locale: AppTheme.locale
        // Focus follows the controls that are shown: the main button again after a failure,
        // the close icon once the installer has come back.
        onStateChanged: Qt.callLater(dialog._placeFocus)
    }
    function _placeFocus() {
        if (!opened) return
        if (!scope.activeFocus) scope.forceActiveFocus()
        if (_showButtons && !updateButton.activeFocus && !later.activeFocus && !skip.activeFocus && !closeIcon.activeFocus)
            updateButton.forceActiveFocus()
        else if (state.installerReturned && !closeIcon.activeFocus)
            closeIcon.forceActiveFocus()
    }

    anchors.centerIn: parent
    width: Math.min(580, parent ? parent.width - 48 : 580)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    padding: 28
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    background: Item {
        RectangularGlow {
            anchors.fill: panel
            anchors.topMargin: 10
            glowRadius: 28
            spread: 0.15
            cornerRadius: panel.radius + glowRadius
            color: Qt.rgba(0, 0, 0, 0.55)
        }
        Rectangle {
            id: panel
            anchors.fill: parent
            radius: dialog.skin.cardRadius
            color: dialog.skin.surface
            border.width: 1
            border.color: dialog.skin.divider
        }
    }
    onOpened: updateButton.forceActiveFocus()
    onClosed: state.dismiss()
    onAboutToHide: state.dismiss()

    function _close() { close() }
    function _skip() { state.skipVersion(() => dialog.close()) }

    contentItem: FocusScope {
        id: scope
        implicitHeight: column.implicitHeight
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.texts.title
        // Modal: while it is open the keys are the dialog's. A page that places its own focus
        // late (a route whose transition ends after the dialog opened) would otherwise take them
        // to the navigation behind it.
        onActiveFocusChanged: if (!activeFocus && dialog.opened) Qt.callLater(dialog._placeFocus)
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                if (TvFocus.tryHandleBack()) dialog._close()
                return
            }
            event.accepted = TvFocus.handleDpadArrow(event, scope, null)
        }

        Column {
            id: column
            width: parent.width
            spacing: 16

            // 1. Header: the update tile, and the close icon unless busy.
            Item {
                width: parent.width
                height: 48
                Rectangle {
                    width: 48; height: 48
                    radius: 12
                    color: Qt.rgba(dialog.skin.accent.r, dialog.skin.accent.g, dialog.skin.accent.b, 0.16)
                    AppText {
                        anchors.centerIn: parent
                        text: "system_update"
                        font.family: "Material Icons"
                        font.pixelSize: 26
                        color: dialog.skin.accent
                    }
                }
                TvFocusable {
                    id: closeIcon
                    visible: dialog._showClose
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40; height: 40
                    radius: 20
                    action: () => dialog._close()
                    Accessible.name: dialog.texts.close
                    ToolTip.visible: closeIcon.focused || closeIcon.hovered
                    ToolTip.text: dialog.texts.close
                    ToolTip.delay: 400
                    AppText {
                        anchors.centerIn: parent
                        text: "close"
                        font.family: "Material Icons"
                        font.pixelSize: 22
                        color: dialog.skin.textSecondary
                    }
                }
            }
            // 2. Title.
            AppText {
                width: parent.width
                text: dialog.texts.title
                wrapMode: Text.Wrap
                font.family: dialog.skin.displayFont
                font.pixelSize: 26
                font.weight: Font.Bold
                color: dialog.skin.textPrimary
            }
            // 3. Version chip and size.
            Flow {
                width: parent.width
                spacing: 12
                Rectangle {
                    width: versionText.implicitWidth + 24
                    height: 30
                    radius: 8
                    color: dialog.skin.surfaceRaised
                    border.width: 1
                    border.color: dialog.skin.divider
                    AppText {
                        id: versionText
                        anchors.centerIn: parent
                        text: String(dialog.texts.version).split("{version}").join(state.version)
                        font.family: dialog.skin.monoFont
                        font.pixelSize: 14
                        color: dialog.skin.textPrimary
                    }
                }
                AppText {
                    objectName: "updateSize"
                    visible: state.sizeText.length > 0
                    height: 30
                    verticalAlignment: Text.AlignVCenter
                    text: String(dialog.texts.size).split("{size}").join(state.sizeText)
                    font.family: dialog.skin.bodyFont
                    font.pixelSize: 14
                    color: dialog.skin.textSecondary
                }
            }
            // 4. Divider.
            Rectangle { width: parent.width; height: 1; color: dialog.skin.divider }
            // 5. Changelog, scrolling inside at most 180.
            Rectangle {
                width: parent.width
                height: Math.min(180, changelogText.implicitHeight + 28)
                radius: 10
                color: dialog.skin.surfaceRaised
                Flickable {
                    anchors.fill: parent
                    anchors.margins: 14
                    contentHeight: changelogText.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    AppText {
                        id: changelogText
                        objectName: "updateChangelog"
                        width: parent.width
                        text: state.changelog
                        wrapMode: Text.Wrap
                        font.family: dialog.skin.bodyFont
                        font.pixelSize: 15
                        lineHeight: 1.25
                        color: dialog.skin.textSecondary
                    }
                }
            }
            // 6. Progress while busy: determinate above 0, else running.
            Column {
                visible: state.isUpdating
                width: parent.width
                spacing: 10
                ProgressBar {
                    id: progress
                    objectName: "updateProgress"
                    width: parent.width
                    from: 0; to: 1
                    value: state.downloadProgress
                    indeterminate: state.downloadProgress <= 0
                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        color: dialog.skin.surfaceRaised
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        clip: true
                        Rectangle {
                            visible: !progress.indeterminate
                            width: progress.visualPosition * parent.width
                            height: parent.height
                            radius: 3
                            color: dialog.skin.accent
                        }
                        Rectangle {
                            id: sweep
                            visible: progress.indeterminate
                            width: parent.width * 0.3
                            height: parent.height
                            radius: 3
                            color: dialog.skin.accent
                            XAnimator on x {
                                running: progress.indeterminate && progress.visible
                                loops: Animation.Infinite
                                from: -sweep.width
                                to: progress.width
                                duration: 1200
                            }
                        }
                    }
                }
                AppText {
                    objectName: "updateStatus"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: state.statusText
                    font.family: dialog.skin.bodyFont
                    font.pixelSize: 14
                    color: dialog.skin.textSecondary
                }
            }
            // 7. The failure.
            Rectangle {
                visible: state.hasError
                width: parent.width
                height: errorRow.implicitHeight + 24
                radius: 10
                color: Qt.rgba(0.86, 0.15, 0.15, 0.14)
                border.width: 1
                border.color: Qt.rgba(0.86, 0.15, 0.15, 0.5)
                Row {
                    id: errorRow
                    x: 14; y: 12
                    width: parent.width - 28
                    spacing: 10
                    AppText {
                        id: errorIcon
                        text: "error_outline"
                        font.family: "Material Icons"
                        font.pixelSize: 22
                        color: "#ef4444"
                    }
                    AppText {
                        objectName: "updateError"
                        width: parent.width - errorIcon.width - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        text: state.errorText
                        wrapMode: Text.Wrap
                        font.family: dialog.skin.bodyFont
                        font.pixelSize: 14
                        color: dialog.skin.textPrimary
                    }
                }
            }
            // 8. Buttons unless busy.
            Flow {
                id: buttons
                visible: dialog._showButtons
                anchors.right: parent.right
                layoutDirection: Qt.RightToLeft
                width: parent.width
                spacing: 12
                UpdateDialogButton {
                    id: updateButton
                    primary: true
                    icon: "download"
                    label: state.hasError ? dialog.texts.retry : dialog.texts.updateNow
                    action: () => state.startUpdate()
                    arrowLeft: () => later.forceActiveFocus()
                }
                UpdateDialogButton {
                    id: later
                    label: dialog.texts.later
                    action: () => dialog._close()
                    arrowLeft: () => skip.forceActiveFocus()
                    arrowRight: () => updateButton.forceActiveFocus()
                }
                UpdateDialogButton {
                    id: skip
                    label: dialog.texts.skip
                    action: () => dialog._skip()
                    arrowRight: () => later.forceActiveFocus()
                }
            }
        }
    }
}
