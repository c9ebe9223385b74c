import QtQuick
import Qt5Compat.GraphicalEffects

// Clips its children to a rounded rectangle (a plain rectangular clip at radius 0).
Item {
    id: root
    property real radius: 0
    default property alias content: layered.data

    clip: radius <= 0
    Item {
        id: layered
        anchors.fill: parent
        layer.enabled: root.radius > 0
        layer.effect: OpacityMask { maskSource: mask }
    }
    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }
}
