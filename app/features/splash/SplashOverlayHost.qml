import QtQuick
import App

// The splash over the UI beneath it. The UI takes no focus, pointer input or accessibility
// while the splash shows. Select, enter, space, escape, back, an arrow or a tap skips it to
// its last 18 %, which then runs out in 220 ms.
FocusScope {
    id: host

    default property alias content: holder.data
    property int durationMs: 2400
    property bool reducedMotion: false
    readonly property bool showing: !ended
    property bool ended: false
    property real progress: 0

    // Runs two frames after the splash has ended, when the host is still shown.
    signal completed()

    function skip() {
        if (ended || skipping.running) return
        running.stop()
        skipping.from = Math.max(progress, 0.82)
        skipping.restart()
    }

    function end() {
        if (ended) return
        running.stop()
        skipping.stop()
        progress = 1
        ended = true
        afterFrames(2, () => { if (Routes.isMounted(host) && host.visible) host.completed() })
    }

    function afterFrames(count, callback) {
        const window = Window.window
        if (!window) return
        let left = count
        const tick = () => {
            if (--left > 0) { window.update(); return }
            window.frameSwapped.disconnect(tick)
            callback()
        }
        window.frameSwapped.connect(tick)
        window.update()
    }

    Component.onCompleted: reducedMotion ? end() : running.start()

    NumberAnimation {
        id: running
        target: host; property: "progress"
        from: 0; to: 1
        duration: host.durationMs
        onFinished: host.end()
    }
    NumberAnimation {
        id: skipping
        target: host; property: "progress"
        to: 1
        duration: 220
        onFinished: host.end()
    }

    Item {
        id: holder
        anchors.fill: parent
        enabled: !host.showing
        focus: !host.showing
        Accessible.ignored: host.showing
    }

    Rectangle {
        id: overlay
        anchors.fill: parent
        visible: host.showing
        focus: host.showing
        color: AppTheme.skin.backgroundDeep
        // Fades away over the last 12 %.
        opacity: host.progress < 0.88 ? 1 : Math.max(0, (1 - host.progress) / 0.12)
        Accessible.role: Accessible.Animation
        Accessible.name: "ZelvikTV"

        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Select: case Qt.Key_Return: case Qt.Key_Enter: case Qt.Key_Space:
            case Qt.Key_Escape: case Qt.Key_Back:
            case Qt.Key_Left: case Qt.Key_Right: case Qt.Key_Up: case Qt.Key_Down:
                host.skip()
                event.accepted = true
                return
            }
            event.accepted = true  // nothing reaches the UI beneath while the splash shows
        }
        MouseArea { anchors.fill: parent; onClicked: host.skip() }

        Rectangle {  // the accent light rising behind the brand
            anchors.centerIn: parent
            width: parent.width * 1.2
            height: width
            radius: width / 2
            opacity: 0.18 * Math.min(1, host.progress / 0.4)
            gradient: Gradient {
                GradientStop { position: 0.0; color: AppTheme.skin.background }
                GradientStop { position: 1.0; color: AppTheme.skin.backgroundDeep }
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 0.32 * 104
            readonly property real appear: Math.min(1, host.progress / 0.3)
            opacity: appear
            scale: 0.9 + 0.1 * appear

            ZelvikTvMark {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 104
                glow: true
                // Breathes up, then settles.
                glowOpacity: 0.6 * Math.sin(Math.PI * Math.min(1, host.progress / 0.75))
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Repeater {
                    model: [["Zelvik", AppTheme.skin.textPrimary], ["TV", AppTheme.skin.accent]]
                    Text {
                        text: modelData[0]
                        color: modelData[1]
                        font.family: AppTheme.skin.displayFont
                        font.pixelSize: 52
                        font.weight: Font.Black
                        font.letterSpacing: -0.6
                        lineHeight: 1.05
                    }
                }
            }
        }

        Rectangle {  // progress hairline
            anchors { bottom: parent.bottom; bottomMargin: 64; horizontalCenter: parent.horizontalCenter }
            width: 220
            height: 3
            radius: 1.5
            color: AppTheme.skin.divider
            Rectangle {
                width: parent.width * host.progress
                height: parent.height
                radius: parent.radius
                color: AppTheme.skin.accent
            }
        }
    }
}
