import QtQuick
import App

// The window's snack bar: one message at a time, floating above the bottom edge, gone after its
// duration. Shown through showSnackBar (C++); `show` replaces a message still shown. The duration
// counts from `startCountdown`, which showSnackBar calls once a frame showing the bar was drawn.
Item {
    id: host
    anchors.fill: parent
    z: 10000
    property var skin: AppTheme.skin
    property string text: ""
    property color background: skin.surfaceRaised
    property string icon: ""
    property color iconColor: skin.success
    property color textColor: skin.textPrimary
    property bool cardCorners: false
    readonly property bool shown: bar.visible
    readonly property Item bar: bar

    function show(message, durationMs, color, glyph, glyphColor, labelColor, roundedAsCards) {
        text = message
        background = color !== undefined && color !== null ? color : skin.surfaceRaised
        icon = glyph ? glyph : ""
        iconColor = glyphColor !== undefined && glyphColor !== null ? glyphColor : skin.success
        textColor = labelColor !== undefined && labelColor !== null ? labelColor : skin.textPrimary
        cardCorners = roundedAsCards === true
        timer.interval = durationMs
        timer.stop()
        bar.visible = true
    }

    function startCountdown() {
        if (bar.visible) timer.restart()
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
        width: Math.min(parent.width - 48, label.implicitWidth + 48 + (glyph.visible ? 34 : 0))
        height: label.implicitHeight + 28
        radius: host.cardCorners ? host.skin.cardRadius : 4
        clip: true
        color: host.background
        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.text
        AppText {
            id: glyph
            visible: host.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: label.left
            anchors.rightMargin: 12
            text: host.icon
            font.family: "Material Icons"
            font.pixelSize: 22
            color: host.iconColor
        }
        AppText {
            id: label
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: glyph.visible ? 17 : 0
            width: Math.min(implicitWidth, bar.width - 48 - (glyph.visible ? 34 : 0))
            text: host.text
            wrapMode: Text.Wrap
            font.family: host.skin.bodyFont
            font.pixelSize: 15
            color: host.textColor
        }
    }
}
