import QtQuick
import App

// A hairline that fades out away from the tagline: leading wings to its left, trailing ones
// to its right.
Rectangle {
    id: wing
    property var skin: AppTheme.skin
    property real length: 0
    property bool leading: true
    readonly property color _accent: Qt.rgba(skin.accent.r, skin.accent.g, skin.accent.b, 0.85)

    width: Math.max(length, 1)
    height: 1.5
    radius: 0.75
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: wing.leading ? "transparent" : wing._accent }
        GradientStop { position: 1; color: wing.leading ? wing._accent : "transparent" }
    }
}
