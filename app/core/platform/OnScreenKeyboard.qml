import QtQuick
import QtQuick.VirtualKeyboard
import QtQuick.VirtualKeyboard.Settings
import App

// Qt's virtual keyboard at the bottom of the window, for the remote: it shows while a text input
// has the focus (Qt.inputMethod.show() included), one key highlighted from the start. The arrows
// move the highlight and OK presses the key under it (its enter key sends the input its Return);
// Up on its top row and Down on its bottom row, Back and every other key go to the input, whose
// own keys decide (leave it, search). The layout follows the app's language where the keyboard
// has it, else English.
Item {
    id: root

    // The app's language ("en", "vi", "zh") as the keyboard's locale.
    readonly property string locale: {
        const wanted = AppTheme.locale === "vi" ? "vi_VN" : AppTheme.locale === "zh" ? "zh_CN" : "en_US"
        return VirtualKeyboardSettings.availableLocales.indexOf(wanted) >= 0 ? wanted : "en_US"
    }
    readonly property alias panel: panel
    // The input method is this keyboard (else the panel never shows).
    readonly property bool available: keys.selected
    readonly property bool shown: panel.active
    // The key under the highlight (null while none is).
    readonly property Item highlightedKey: panel.keyboard && panel.keyboard.navigationModeActive && _area
                                           ? _area.initialKey : null
    property Item _area: null

    anchors.fill: parent
    z: 2000000  // above the pages and the dialogs' overlay

    Binding { target: VirtualKeyboardSettings; property: "activeLocales"; value: [root.locale] }
    Binding { target: VirtualKeyboardSettings; property: "locale"; value: root.locale }

    InputPanel {
        id: panel
        objectName: "onScreenKeyboard"
        // A TV's keyboard leaves the upper page in view: at most 960 wide (its height follows).
        width: Math.min(root.width, 960)
        x: (root.width - width) / 2
        y: active ? root.height - height : root.height
        onActiveChanged: if (active) Qt.callLater(root._highlightFirstKey)
    }

    KeyboardRemoteKeys {
        id: keys
        active: panel.active
        handler: root._remoteKey
    }

    function _findArea(item) {
        if (!item) return null
        if (item.objectName === "keyboardInputArea") return item
        for (let i = 0; i < item.children.length; ++i) {
            const hit = _findArea(item.children[i])
            if (hit) return hit
        }
        return null
    }
    function _inputArea() {
        if (!_area) _area = _findArea(panel.keyboard)
        return _area
    }
    // The highlight on the layout's first key (its top-left).
    function _highlightFirstKey() {
        const area = _inputArea()
        if (!panel.active || !area) return
        panel.keyboard.navigationModeActive = true
        area.navigationCursor = Qt.point(1, 1)
        area.navigateToNextKey(0, 0, false)
    }
    // The key of the next row up (dy < 0) or down whose span lies nearest to `key`'s centre, or
    // null past the top or bottom row; never the blank filler that indents a row, which types
    // nothing. (The keyboard's own vertical step keeps a straight line and skips an indented row.)
    function _keyInNextRow(key, dy) {
        const area = _inputArea()
        const at = key.mapToItem(area, 0, 0)
        const centre = at.x + key.width / 2
        for (let y = dy < 0 ? at.y - 2 : at.y + key.height + 2; y >= 0 && y < area.height; y += dy * 4) {
            let best = null, distance = Infinity
            for (let x = 2; x < area.width; x += 6) {
                const found = area.keyOnPoint(x, y)
                if (!found || found === key || !found.visible || found.keyType === QtVirtualKeyboard.FillerKey) continue
                const left = found.mapToItem(area, 0, 0).x
                const d = Math.max(0, left - centre, centre - (left + found.width))
                if (d < distance) { best = found; distance = d }
            }
            if (best) return best
        }
        return null
    }
    function _remoteKey(key, pressed, autoRepeat) {
        const area = _inputArea()
        if (!area) return false
        const context = InputContext.priv
        if (!pressed) {
            context.navigationKeyReleased(key, autoRepeat)
            // A typed letter goes into the text at once, not into a word being composed: the
            // input's own keys (a search as the text changes, enter) read the text itself.
            if (key === Qt.Key_Return) Qt.inputMethod.commit()
            return true
        }
        if (!panel.keyboard.navigationModeActive || !area.initialKey) {
            // The highlight was lost (a pointer used the keyboard): any key brings it back.
            _highlightFirstKey()
            return true
        }
        if (key === Qt.Key_Up || key === Qt.Key_Down) {
            const next = _keyInNextRow(area.initialKey, key === Qt.Key_Up ? -1 : 1)
            if (!next) return false  // past the top or bottom row: the input's own key
            const centre = next.mapToItem(area, next.width / 2, next.height / 2)
            area.navigationCursor = Qt.point(centre.x, centre.y)
            area.navigateToNextKey(0, 0, false)
            return true
        }
        context.navigationKeyPressed(key, autoRepeat)
        return true
    }
}
