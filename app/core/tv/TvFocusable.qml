import QtQuick
import App

// Wrapper of every focusable control: activation keys on key-down only, per-arrow
// callbacks, focus scale and ring, and scrolling itself into view.
FocusScope {
    id: root

    default property alias content: body.data
    property var skin: AppTheme.skin
    property var action: null          // run on click and on an activation key
    property var arrowLeft: null       // each: a function, or null to let the key pass on
    property var arrowRight: null
    property var arrowUp: null
    property var arrowDown: null
    property bool autofocus: false
    property real focusScale: NaN      // NaN: the skin's
    property var focusColor: undefined
    property real focusBorderWidth: NaN
    property var showShadow: undefined
    property real radius: 0
    property bool revealOnFocus: true
    property Item revealItem: null     // an enclosing row or shelf also brought into view
    readonly property bool focused: activeFocus
    readonly property bool hovered: pointer.containsMouse

    signal focusChange(bool focused)

    activeFocusOnTab: true
    // A focus target with semantics; wrappers name it.
    Accessible.role: action ? Accessible.Button : Accessible.Pane
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: if (action) action()

    readonly property real _targetScale: isNaN(focusScale) ? skin.focusScale : focusScale
    readonly property color _ringColor: focusColor !== undefined ? focusColor : skin.focusColor
    readonly property bool _shadow: showShadow !== undefined ? showShadow : skin.focusShadow

    // Grows smoothly on focus, drops at once when focus leaves.
    property real _grown: 1.0
    NumberAnimation on _grown {
        id: grow
        running: false
        from: 1.0
        to: root._targetScale
        duration: 180
        easing.type: Easing.OutCubic
    }
    scale: focused ? _grown : (hovered ? 1.02 : 1.0)

    onActiveFocusChanged: {
        if (activeFocus) {
            grow.restart()
        } else {
            grow.stop()
            _grown = 1.0
        }
        if (activeFocus && revealOnFocus) TvFocus.reveal(root, 240)  // its revealItem too
        focusChange(activeFocus)
    }
    // Autofocus never takes the focus from a hidden or covered place, nor from a control the
    // user is on (TvFocus.claimAutofocus).
    property bool _completed: false
    Component.onCompleted: {
        _completed = true
        if (autofocus) TvFocus.claimAutofocus(root)
    }
    onAutofocusChanged: if (autofocus && _completed) TvFocus.claimAutofocus(root)

    Keys.onPressed: event => {
        if (event.isAutoRepeat) { event.accepted = false; return }
        switch (event.key) {
        case Qt.Key_Select: case Qt.Key_Return: case Qt.Key_Enter: case Qt.Key_Space:
            if (action) action()
            event.accepted = true
            return
        case Qt.Key_Left: return run(arrowLeft, event)
        case Qt.Key_Right: return run(arrowRight, event)
        case Qt.Key_Up: return run(arrowUp, event)
        case Qt.Key_Down: return run(arrowDown, event)
        }
        event.accepted = false
    }
    function run(callback, event) {
        if (callback) { callback(); event.accepted = true } else event.accepted = false
    }

    Rectangle {  // shadow
        anchors.fill: parent
        anchors.topMargin: root.focused ? 4 : 2
        anchors.bottomMargin: root.focused ? -4 : -2
        radius: root.radius
        color: "black"
        opacity: root.focused && root._shadow ? 0.4 : (!root.focused && root.hovered ? 0.2 : 0)
        visible: opacity > 0
    }
    Item {
        id: body
        anchors.fill: parent
        clip: true
    }
    Rectangle {  // ring
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: root.focused ? (isNaN(root.focusBorderWidth) ? root.skin.focusBorderWidth
                                                                   : root.focusBorderWidth)
                                   : (root.hovered ? 1.5 : 0)
        border.color: root.focused ? root._ringColor
                                   : Qt.rgba(root._ringColor.r, root._ringColor.g,
                                             root._ringColor.b, 0.55)
        visible: border.width > 0
    }
    // A hairline of the ring's opposite inside it: where a control's own fill or border has the
    // focus colour (a selected chip, a white or accent button) the ring still stands out.
    Rectangle {
        readonly property real ringWidth: isNaN(root.focusBorderWidth) ? root.skin.focusBorderWidth
                                                                       : root.focusBorderWidth
        anchors.fill: parent
        anchors.margins: ringWidth
        radius: Math.max(0, root.radius - ringWidth)
        color: "transparent"
        border.width: 2
        border.color: (0.299 * root._ringColor.r + 0.587 * root._ringColor.g + 0.114 * root._ringColor.b) > 0.5
                      ? Qt.rgba(0, 0, 0, 0.85) : Qt.rgba(1, 1, 1, 0.9)
        visible: root.focused && ringWidth > 0
    }
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: root.action ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (root.action) root.action()
    }
}
