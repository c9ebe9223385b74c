import QtQuick
import QtQuick.Controls
import App

// A YouTube trailer full screen: the top bar with Back and the title, the video surface in a 16:9
// box, and on televisions a line of key hints. The surface is the registered one when there is
// one, else the default web surface.
FocusScope {
    id: screen

    property string videoKey
    property string title

    readonly property var skin: AppTheme.skin
    readonly property string locale: AppTheme.locale
    readonly property alias surface: surfaceLoader.item
    property bool isTelevision: false

    function close() {
        const navigator = Routes.navigatorOf(screen)
        if (navigator && typeof navigator.popPage === "function") {
            navigator.popPage(null)
            return
        }
        const stack = screen.StackView.view
        if (stack && stack.depth > 1 && stack.currentItem === screen) stack.pop()
    }

    focus: true

    Rectangle { anchors.fill: parent; color: "black" }

    Column {
        anchors.fill: parent

        // Top bar: back, then the title on one line.
        Item {
            id: topBar
            width: parent.width
            height: 56
            ToolButton {
                id: backButton
                objectName: "trailerBack"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.NoFocus
                contentItem: AppText {
                    text: "arrow_back"
                    font.family: "Material Icons"
                    font.pixelSize: 26
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle { radius: width / 2; color: backButton.hovered ? "#33ffffff" : "transparent" }
                ToolTip.visible: hovered
                ToolTip.delay: 400
                ToolTip.text: TrailerPlayer.text("back", screen.locale)
                onClicked: screen.close()
            }
            AppText {
                objectName: "trailerTitle"
                anchors.left: backButton.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                text: screen.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
        }

        // The video in the largest 16:9 box that fits.
        Item {
            id: videoArea
            width: parent.width
            height: parent.height - topBar.height - hint.height
            Item {
                id: box
                readonly property real fitWidth: Math.min(videoArea.width, videoArea.height * 16 / 9)
                width: fitWidth
                height: fitWidth * 9 / 16
                anchors.centerIn: parent
                Loader {
                    id: surfaceLoader
                    anchors.fill: parent
                    focus: true
                    onLoaded: {
                        if (item.videoKey !== screen.videoKey) item.videoKey = screen.videoKey
                        if (item.closeRequested) item.closeRequested.connect(screen.close)
                        item.forceActiveFocus()
                    }
                }
            }
        }

        // Key hints: televisions only.
        Item {
            id: hint
            width: parent.width
            height: 36
            AppText {
                objectName: "trailerHint"
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                text: screen.isTelevision ? TrailerPlayer.text("keyHint", screen.locale) : ""
                color: "#B3FFFFFF"
                font.pixelSize: 13
                font.weight: Font.Light
            }
        }
    }

    // The registered surface, else the default one; made again when the registration changes.
    function _loadSurface() {
        const registered = TrailerProviders.trailerSurface
        surfaceLoader.sourceComponent = undefined
        surfaceLoader.source = ""
        if (registered) surfaceLoader.sourceComponent = registered
        else surfaceLoader.setSource(Qt.resolvedUrl("YoutubeTrailerSurface.qml"), { videoKey: screen.videoKey })
    }
    Connections {
        target: TrailerProviders
        function onTrailerSurfaceChanged() { screen._loadSurface() }
    }

    Component.onCompleted: {
        _loadSurface()
        TrailerPlayer.askIsTelevision(answer => { screen.isTelevision = answer })
    }
}
