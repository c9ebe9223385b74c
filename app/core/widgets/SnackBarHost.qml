import QtQuick
import App

// The window's snack bar: one message at a time, floating above the bottom edge, gone after its
// duration. Shown through showSnackBar (C++); `show` replaces a message still shown.
Item {
    id: host
    anchors.fill: parent
    z: 10000
    property var skin: AppTheme.skin
    property string text: ""
    property color background: skin.surfaceRaised
    readonly property bool shown: bar.visible
    readonly property Item bar: bar

    function show(message, durationMs, color) {
        text = message
        background = color !== undefined && color !== null ? color : skin.surfaceRaised
        timer.interval = durationMs
        bar.visible = true
        timer.restart()
    }

    Timer {
        id: timer
        onTriggered: bar.visible = false
    }

    Rectangle {
        id: bar
        objectName: "SnackBar"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: Math.min(parent.width - 48, label.implicitWidth + 48)
        height: label.implicitHeight + 28
        radius: 4
        clip: true
        color: host.background
        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.text
        Text {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, bar.width - 48)
            text: host.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: host.skin.bodyFont
            font.pixelSize: 15
            color: host.skin.textPrimary
        }
    }
}
