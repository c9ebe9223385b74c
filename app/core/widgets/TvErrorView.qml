import QtQuick
import App

// A failed load in place of a screen's content: an error icon, the failure's own text and a
// Retry button (not focused on its own).
Column {
    id: view

    property var skin: AppTheme.skin
    property string message: ""
    property string retryLabel: "Retry"
    property color iconColor: skin.textMuted
    readonly property Item retryButton: button

    signal retry()

    spacing: 16

    AppText {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "error_outline"
        font.family: "Material Icons"
        font.pixelSize: 48
        color: view.iconColor
    }
    AppText {
        width: view.width
        horizontalAlignment: Text.AlignHCenter
        text: view.message
        wrapMode: Text.Wrap
        maximumLineCount: 4
        elide: Text.ElideRight
        font.family: view.skin.bodyFont
        font.pixelSize: 15
        color: view.skin.textSecondary
    }
    TvFocusable {
        id: button
        objectName: "error_retry"
        anchors.horizontalCenter: parent.horizontalCenter
        width: label.implicitWidth + 40
        height: 44
        radius: Math.max(2, Math.min(20, view.skin.controlRadius))
        focusScale: 1.05
        action: () => view.retry()
        Accessible.name: view.retryLabel
        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: view.skin.accent
        }
        AppText {
            id: label
            anchors.centerIn: parent
            text: view.retryLabel
            font.family: view.skin.bodyFont
            font.pixelSize: 15
            font.weight: Font.Bold
            color: view.skin.onAccent
        }
    }
}
