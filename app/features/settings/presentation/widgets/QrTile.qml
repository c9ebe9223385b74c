import QtQuick
import App

// The QR code of `text` on a white tile, `size` pixels square.
Rectangle {
    id: tile
    property string text: ""
    property real size: 180

    width: size
    height: size
    radius: 12
    color: "white"
    Accessible.role: Accessible.Graphic
    Accessible.name: text
    Image {
        anchors.fill: parent
        anchors.margins: 6
        source: tile.text.length > 0 ? "image://qr/" + encodeURIComponent(tile.text) : ""
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
        smooth: false
        cache: true
    }
}
