import QtQuick

// The root scene the host window shows; the root application fills it.
Item {
    id: root
    anchors.fill: parent
}
