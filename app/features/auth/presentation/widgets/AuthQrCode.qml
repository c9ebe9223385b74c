import QtQuick
import Qt5Compat.GraphicalEffects
import App

// A QR code of `text` on a white rounded square with a soft shadow, readable in any theme.
Item {
    id: qr
    property string text: ""
    property real size: 210
    width: size
    height: size

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 16
        color: "white"
        layer.enabled: true
        layer.effect: DropShadow {
            color: Qt.rgba(0, 0, 0, 0.35)
            verticalOffset: 6
            radius: 18
            samples: 37
            transparentBorder: true
        }
    }
    Image {
        objectName: "auth_qr_image"
        anchors.fill: parent
        anchors.margins: 10
        fillMode: Image.PreserveAspectFit
        smooth: false
        cache: false
        sourceSize: Qt.size(width, height)
        source: qr.text.length > 0 ? "image://qr/" + encodeURIComponent(qr.text) : ""
    }
}
