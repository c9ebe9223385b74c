import QtQuick

// A small turning arc: work under way.
Item {
    id: spinner
    property real size: 24
    property color color: "white"
    property bool running: true
    property real lineWidth: Math.max(2, size / 9)

    width: size
    height: size
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = spinner.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, (Math.min(width, height) - spinner.lineWidth) / 2, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
    onColorChanged: arc.requestPaint()
}
