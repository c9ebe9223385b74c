import QtQuick

// Stands in for the trailer player page: the two properties the launcher passes.
Rectangle {
    property string videoKey
    property string title
    color: "black"
    Text {
        anchors.centerIn: parent
        color: "white"
        text: parent.title + " (" + parent.videoKey + ")"
        textFormat: Text.PlainText
    }
}
