import QtQuick
import QtQuick.Controls
import App

// Shows the app's awaited prompts (ModalPrompts) over the whole window, one at a time, and
// gives focus back to where it was when the last one closes.
Item {
    id: host
    anchors.fill: parent
    readonly property alias popup: popup
    readonly property Item dialog: popup.contentItem
    property Item focusBefore: null

    function sync() {
        if (ModalPrompts.pending && !popup.opened && !popup.visible) {
            focusBefore = Routes.activeFocusItem(host)
            popup.open()
        } else if (!ModalPrompts.pending && popup.visible) {
            popup.close()
        }
        if (ModalPrompts.pending) Qt.callLater(() => { if (popup.contentItem) popup.contentItem.focusCancel() })
    }
    Connections {
        target: ModalPrompts
        function onCurrentChanged() { host.sync() }
    }
    Component.onCompleted: sync()

    Popup {
        id: popup
        readonly property Item windowRoot: Routes.windowContentItem(host)
        readonly property point origin: windowRoot ? host.mapFromItem(windowRoot, 0, 0) : Qt.point(0, 0)
        x: origin.x
        y: origin.y
        width: windowRoot ? windowRoot.width : host.width
        height: windowRoot ? windowRoot.height : host.height
        padding: 0
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.NoAutoClose
        background: null
        onOpened: contentItem.focusCancel()
        onClosed: {
            const before = host.focusBefore
            host.focusBefore = null
            if (before && Routes.isMounted(before)) before.forceActiveFocus()
        }

        contentItem: TvConfirmPrompt {
            focus: true
            message: ModalPrompts.message
            confirmLabel: ModalPrompts.confirmLabel
            cancelLabel: ModalPrompts.cancelLabel
            onAnswered: confirmed => ModalPrompts.answer(confirmed)
        }
    }
}
