import QtQuick

// Stands in for the player page the screens push: the title it was opened with; Back pops it.
Rectangle {
    objectName: "recorded_player"
    property string title: ""
    color: "black"
    focus: true
}
