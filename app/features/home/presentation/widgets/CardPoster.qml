import QtQuick
import App

// A card's poster: cropped to cover, decoded at 300 x 450; a spinner while it loads and the
// title when it cannot be shown.
Item {
    id: poster
    property var skin: AppTheme.skin
    property string source: ""
    property string title: ""
    property color loadingColor: skin.surface
    property bool spinner: true
    property color failedColor: skin.surface
    property real failedTextSize: 13
    property color failedTextColor: skin.textSecondary
    readonly property bool failed: source === "" || image.status === Image.Error

    Rectangle {
        anchors.fill: parent
        color: poster.failed ? poster.failedColor : poster.loadingColor
        visible: image.status !== Image.Ready
    }
    Image {
        id: image
        anchors.fill: parent
        source: poster.source
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(300, 450)
        asynchronous: true
        cache: true
        visible: status === Image.Ready
    }
    // Made only while the poster loads, and off the first frame: a home builds about a hundred
    // cards before it.
    Loader {
        anchors.centerIn: parent
        active: poster.spinner && image.status === Image.Loading
        asynchronous: true
        sourceComponent: Spinner {
            size: 20
            color: poster.skin.accent
        }
    }
    AppText {
        objectName: "posterFallback"
        anchors.fill: parent
        anchors.margins: 8
        visible: poster.failed
        text: poster.title
        color: poster.failedTextColor
        font.family: poster.skin.bodyFont
        font.pixelSize: poster.failedTextSize
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
