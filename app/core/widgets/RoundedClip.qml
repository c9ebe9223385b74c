import QtQuick

// Clips its children to a rounded rectangle (a plain rectangular clip at radius 0). The children
// are drawn once into a layer, and a shader cuts the layer to the curve as it draws it: one
// texture per clip, where a mask would need a second one (and a second pass) of its own.
Item {
    id: root
    property real radius: 0
    default property alias content: layered.data

    clip: radius <= 0
    Item {
        id: layered
        anchors.fill: parent
        layer.enabled: root.radius > 0
        layer.effect: ShaderEffect {
            property var source  // the layer, set by it
            readonly property size size: Qt.size(width, height)
            readonly property real radius: Math.min(root.radius, width / 2, height / 2)
            fragmentShader: "qrc:/core/widgets/shaders/rounded_clip.frag.qsb"
        }
    }
}
