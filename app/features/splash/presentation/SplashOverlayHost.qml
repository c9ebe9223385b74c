import QtQuick
import App

// The animated brand splash over the app at start. The app under it (the default content) is
// laid out and loading from the first frame but takes no pointer input, focus or
// accessibility while the splash shows. The splash runs `durationMs`; a skip key or a tap
// plays what is left of its exit within 220 ms; with reduced motion it is never shown. Two
// frames after it is removed, `finished` is emitted.
FocusScope {
    id: host

    default property alias content: holder.data
    property int durationMs: 2400
    // The static layer, for low-power 32-bit devices; never on the desktop this app runs on.
    property bool lowPower32Bit: false

    // The splash clock: t from 0 to 1, linear in time while running.
    readonly property alias controller: controller
    readonly property real progress: controller.value
    readonly property bool showing: !_finished
    property bool _started: false
    property bool _finished: false
    property bool _skipping: false

    signal finished()

    // The eleven keys that skip: the activation keys, escape, back and the arrows.
    readonly property var _skipKeys: [Qt.Key_Select, Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space,
        Qt.Key_Escape, Qt.Key_Back, Qt.Key_Up, Qt.Key_Down, Qt.Key_Left, Qt.Key_Right]
    function _isSkipKey(event) {
        // Numpad enter arrives as Enter with the keypad modifier; game button A as Select.
        return _skipKeys.indexOf(event.key) >= 0
    }

    function _handleSkipKeyEvent(event) {
        if (event.isAutoRepeat || !_isSkipKey(event)) {
            event.accepted = false  // on to the host's ancestors; the app beneath never sees it
            return
        }
        event.accepted = true
        _skipSplash()
    }

    function _skipSplash() {
        if (_skipping || _finished) return
        _skipping = true
        if (controller.value >= 1) {
            _finishSplash()
            return
        }
        controller.stop()
        if (controller.value < 0.82) controller.value = 0.82
        controller.animateToEnd(220)
    }

    function _finishSplash() {
        if (_finished) return
        _finished = true
        controller.stop()
        Routes.afterFrames(host, 2, () => host._restoreAppFocus())
    }

    function _restoreAppFocus() {
        if (Routes.isMounted(host)) finished()
    }

    Component.onCompleted: {
        if (_started || _finished) return
        _started = true
        if (ReducedMotion.disableAnimations()) {
            _finishSplash()
            return
        }
        skipLayer.forceActiveFocus()
        controller.forward()
    }

    QtObject {
        id: controller
        property real value: 0
        readonly property bool running: run.running || settle.running
        function forward() {
            run.from = value
            run.duration = Math.max(0, (1 - value) * host.durationMs)
            run.restart()
        }
        function stop() {
            run.stop()
            settle.stop()
        }
        function animateToEnd(ms) {
            settle.from = value
            settle.duration = ms
            settle.restart()
        }
        function _complete() { if (value >= 1 && Routes.isMounted(host)) host._finishSplash() }

        property NumberAnimation run: NumberAnimation {
            target: controller; property: "value"; to: 1
            onFinished: controller._complete()
        }
        property NumberAnimation settle: NumberAnimation {
            target: controller; property: "value"; to: 1
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0]
            onFinished: controller._complete()
        }
    }

    // The app beneath: inert while the splash shows, and never holding focus then. While the
    // splash covers it whole it is not drawn (its nodes and textures are still made), which spares
    // the renderer a full screen of content under every splash frame.
    FocusScope {
        id: holder
        anchors.fill: parent
        opacity: splashLayer.item && splashLayer.item.opaque ? 0 : 1
        enabled: host._finished
        focus: host._finished
        Accessible.ignored: !host._finished
        onActiveFocusChanged: if (activeFocus && !host._finished) skipLayer.forceActiveFocus()
    }

    FocusScope {
        id: skipLayer
        objectName: "splash-overlay-layer"
        anchors.fill: parent
        visible: !host._finished
        enabled: visible
        focus: !host._finished
        Accessible.role: Accessible.Animation
        Accessible.name: "ZelvikTV"
        Keys.onPressed: event => host._handleSkipKeyEvent(event)

        // Taps anywhere skip; nothing beneath sees them.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: mouse => { mouse.accepted = true }
            onClicked: host._skipSplash()
            onWheel: wheel => { wheel.accepted = true }
        }
        Loader {
            id: splashLayer
            anchors.fill: parent
            active: host._started && !host._finished
            sourceComponent: host.lowPower32Bit ? lightweightLayer : fullLayer
        }
        Component {
            id: fullLayer
            ZelvikTvSplashLayer { progress: controller.value }
        }
        Component {
            id: lightweightLayer
            ZelvikTvLightweightSplashLayer {}
        }
    }
    clip: true
}
