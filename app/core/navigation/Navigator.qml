import QtQuick
import QtQuick.Controls
import QtQuick.Window
import App

// The app's page stack: a StackView whose pushes can be awaited and whose pops ask the page.
//
//   navigator.pushPage(TvDetailScreen, { item }).then(result => ...)
//       pushes a page (a Component, a URL or an Item); the promise settles when the page leaves
//       the stack, with the value it was popped with (null when none).
//   navigator.popPage(result)
//       pops the top page (never the first) with `result`; false when there is none to pop.
//   navigator.maybePop()
//       what back does: the top route (an open dialog first, else the top page) is popped
//       unless a PopGuard inside it has canPop false, in which case its popRefused runs;
//       true when something was popped.
//   navigator.showDialog(component, { ... }).then(result => ...)
//       opens a Popup above the pages, with the navigator as its parent; it is the top route
//       while open, and the promise settles with its `result` property once it has closed.
//   Routes.navigatorOf(item) finds the navigator an item lies in.
//
// Back and escape that no page handles reach the navigator, pass the shared back gate and
// run maybePop.
StackView {
    id: navigator

    // { item, resolve, result } per pushed page still settling; dialogs as { popup, resolve }.
    property var _pages: []
    property var _dialogs: []
    readonly property bool dialogOpen: _dialogs.length > 0

    function pushPage(page, properties) {
        return new Promise(resolve => {
            const item = push(page, properties || {})
            if (!item) {
                resolve(null)
                return
            }
            _pages.push({ item: item, resolve: resolve, result: null })
        })
    }

    function popPage(result) {
        if (depth <= 1) return false
        const top = currentItem
        for (const record of _pages)
            if (record.item === top) record.result = result === undefined ? null : result
        pop()
        return true
    }

    function maybePop() {
        if (_dialogs.length > 0) {
            const dialog = _dialogs[_dialogs.length - 1].popup
            if (Routes.refusePop(dialog.contentItem)) return false
            dialog.close()
            return true
        }
        if (!currentItem || Routes.refusePop(currentItem)) return false
        return popPage(null)
    }

    function showDialog(dialog, properties) {
        return new Promise((resolve, reject) => {
            const component = typeof dialog.createObject === "function" ? dialog : Qt.createComponent(dialog)
            const popup = component.createObject(navigator, properties || {})
            if (!popup) {
                reject(new Error("dialog could not be made: " + component.errorString()))
                return
            }
            const record = { popup: popup, resolve: resolve }
            const self = navigator  // the closing may outlive the navigator's own scope
            const focusBefore = navigator.Window.activeFocusItem
            _dialogs = _dialogs.concat([record])
            popup.closed.connect(() => {
                if (self && self._dialogs) self._dialogs = self._dialogs.filter(r => r !== record)
                // A closed popup leaves focus on the window's root: it goes back to the item
                // that had it when the dialog opened, unless something else took it meanwhile.
                if (self && focusBefore && focusBefore.visible) {
                    const now = self.Window.activeFocusItem
                    if (!now || now === self.Window.contentItem || TvFocus.isWithin(now, popup.contentItem))
                        focusBefore.forceActiveFocus()
                }
                const result = popup.result === undefined ? null : popup.result
                // Closed while the navigator goes away: the popup goes with it.
                if (self && self._dialogs) popup.destroy()
                resolve(result)
            })
            popup.open()
        })
    }

    // Settles the pushes whose pages have left the stack, however they left.
    function _settle() {
        const kept = []
        for (const record of _pages) {
            if (find(item => item === record.item) !== null) kept.push(record)
            else record.resolve(record.result)
        }
        _pages = kept
    }
    onDepthChanged: _settle()
    // A page's focused control that a rebuild takes away hands the focus to its successor.
    Component.onCompleted: TvFocus.keepFocusIn(navigator)

    // The control each page in the stack last had the focus on: the one that opened the page
    // above it. A page uncovered by a replaced one does not always get it back by itself.
    property var _lastControls: []  // { page, control }
    function _controlOf(item) {
        while (item && !item.activeFocusOnTab) item = item.parent
        return item
    }
    function _pageOf(item) {
        for (let i = 0; i < depth; ++i) {
            const page = get(i, StackView.DontLoad)
            if (page && TvFocus.isWithin(item, page)) return page
        }
        return null
    }
    Connections {
        target: navigator.Window.window
        function onActiveFocusItemChanged() {
            const control = navigator._controlOf(navigator.Window.activeFocusItem)
            const page = control ? navigator._pageOf(control) : null
            if (!page) return
            navigator._lastControls = navigator._lastControls
                .filter(r => r.page && r.page !== page && navigator._pageOf(r.page) === r.page)
                .concat([{ page: page, control: control }])
        }
    }
    function _usableIn(control, page) {
        return control && control.visible && control.enabled && TvFocus.isWithin(control, page)
    }
    // A page shown again gets the focus back on the control it last had, and, as it may have
    // changed below the one that covered it (a row added above the focused card), once it is laid
    // out its focused control is brought into view.
    onCurrentItemChanged: Routes.afterFrames(navigator, 2, () => {
        const page = navigator.currentItem
        if (!page || navigator.dialogOpen) return
        let focused = navigator.Window.activeFocusItem
        if (!_usableIn(_controlOf(focused), page)) {
            const record = _lastControls.find(r => r.page === page)
            if (record && _usableIn(record.control, page)) {
                record.control.forceActiveFocus(Qt.OtherFocusReason)
                focused = record.control
            }
        }
        // Shown as its own focus shows it: a hero's button brings back the whole hero.
        if (focused && TvFocus.isWithin(focused, page)) TvFocus.reveal(_controlOf(focused) || focused, 240)
    })
    Component.onDestruction: {
        for (const record of _pages) record.resolve(null)
        _pages = []
    }

    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Back && event.key !== Qt.Key_Escape) return
        if (depth <= 1 && !dialogOpen) return
        event.accepted = true
        if (TvFocus.tryHandleBack()) maybePop()
    }
}
