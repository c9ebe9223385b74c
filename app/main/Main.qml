import QtQuick
import App

// The root scene the host window shows; the root application fills it.
RovellaTvApp {
    anchors.fill: parent
}
