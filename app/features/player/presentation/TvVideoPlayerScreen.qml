import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import App

// The full-screen TV player: the video, its captions, the buffering spinner, the loading and
// error views, the toast and the two end-of-episode cards. `playerState` is the screen's
// TvVideoPlayerState; `texts` maps the screen's text ids to the UI language's words.
FocusScope {
    id: screen

    property QtObject playerState: null
    property bool subtitlesEnabled: true
    property bool mediaIsAnime: false
    // Pops the screen (the Season Completed card's button).
    signal closeRequested()

    readonly property var skin: AppTheme.skin
    readonly property var value: playerState ? playerState.playerValue : ({})
    readonly property bool controlsVisible: playerState ? playerState.controlsVisible : true

    Rectangle { anchors.fill: parent; color: "black" }

    MpvVideoItem {
        id: video
        objectName: "tv_player_video"
        controller: screen.playerState ? screen.playerState.videoController : null
        // Centred at the player's aspect ratio once it is initialised.
        readonly property real aspect: screen.value.isInitialized && screen.value.aspectRatio > 0
                                       ? screen.value.aspectRatio : screen.width / Math.max(1, screen.height)
        width: Math.min(screen.width, screen.height * aspect)
        height: width / aspect
        anchors.centerIn: parent
        visible: controller !== null
    }

    // Captions: the player's current caption, plain text only.
    Rectangle {
        objectName: "tv_player_caption"
        visible: screen.subtitlesEnabled && screen.value.isInitialized === true && captionText.text.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: screen.controlsVisible ? 116 : 40
        width: Math.min(captionText.implicitWidth + 24, screen.width - 128)
        height: captionText.implicitHeight + 12
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.78)
        Text {
            id: captionText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, screen.width - 152)
            text: screen.playerState ? screen.playerState.captionText : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            font.pixelSize: 22
            font.bold: true
            style: Text.Raised
            styleColor: "black"
        }
    }

    BusyIndicator {
        objectName: "tv_player_buffering"
        anchors.centerIn: parent
        running: visible
        palette.dark: "white"
        visible: screen.playerState !== null && !screen.playerState.isLoading
                 && screen.value.isInitialized === true && screen.value.isBuffering === true
    }

    Column {
        objectName: "tv_player_loading"
        anchors.centerIn: parent
        spacing: 16
        visible: screen.playerState !== null && screen.playerState.isLoading
                 && screen.playerState.errorMessage.length === 0
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible; palette.dark: "white" }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.playerState ? screen.playerState.texts.loading : ""
            color: "white"
            font.pixelSize: 20
        }
    }

    Column {
        id: errorView
        objectName: "tv_player_error"
        anchors.centerIn: parent
        spacing: 18
        visible: screen.playerState !== null && screen.playerState.errorMessage.length > 0
        onVisibleChanged: if (visible) retryButton.forceActiveFocus()
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u26A0"
            color: "#FF6B6B"
            font.pixelSize: 56
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, screen.width - 160)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.playerState ? screen.playerState.errorMessage : ""
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 22
        }
        Button {
            id: retryButton
            objectName: "tv_player_retry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.playerState ? screen.playerState.texts.retry : ""
            onClicked: screen.playerState.retryPlayback()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }

    Rectangle {
        objectName: "tv_player_toast"
        visible: screen.playerState !== null && screen.playerState.toastText.length > 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 48
        anchors.rightMargin: 64
        width: toastRow.implicitWidth + 32
        height: toastRow.implicitHeight + 20
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.8)
        Row {
            id: toastRow
            anchors.centerIn: parent
            spacing: 10
            Text { text: "\u23E9"; color: "white"; font.pixelSize: 18 }
            Text {
                text: screen.playerState ? screen.playerState.toastText : ""
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 18
            }
        }
    }

    // Up Next: the next episode, the countdown, Cancel and Play.
    Rectangle {
        objectName: "tv_player_up_next"
        visible: screen.playerState !== null && screen.playerState.showUpNext
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 64
        anchors.bottomMargin: 150
        width: 360
        height: upNextColumn.implicitHeight + 32
        radius: 14
        color: Qt.rgba(0.08, 0.09, 0.12, 0.94)
        onVisibleChanged: if (visible) playButton.forceActiveFocus()
        Column {
            id: upNextColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8
            Text {
                text: screen.playerState ? screen.playerState.texts.upNext : ""
                color: screen.skin.accent
                font.pixelSize: 14
                font.bold: true
            }
            Text {
                width: parent.width
                elide: Text.ElideRight
                text: screen.playerState ? screen.playerState.nextEpisodeLabel : ""
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                font.bold: true
            }
            Text {
                text: screen.playerState ? screen.playerState.countdownText : ""
                color: "#B8BCC8"
                font.pixelSize: 15
            }
            Row {
                spacing: 12
                Button {
                    objectName: "tv_player_up_next_cancel"
                    text: screen.playerState ? screen.playerState.texts.cancel : ""
                    onClicked: screen.playerState.cancelAutoplay()
                    Keys.onReturnPressed: clicked()
                    KeyNavigation.right: playButton
                }
                Button {
                    id: playButton
                    objectName: "tv_player_up_next_play"
                    text: screen.playerState ? screen.playerState.texts.play : ""
                    onClicked: screen.playerState.playNextEpisode()
                    Keys.onReturnPressed: clicked()
                }
            }
        }
    }

    Rectangle {
        objectName: "tv_player_season_completed"
        visible: screen.playerState !== null && screen.playerState.showSeasonCompleted
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 64
        anchors.bottomMargin: 150
        width: 360
        height: completedColumn.implicitHeight + 32
        radius: 14
        color: Qt.rgba(0.08, 0.09, 0.12, 0.94)
        onVisibleChanged: if (visible) backButton.forceActiveFocus()
        Column {
            id: completedColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10
            Row {
                spacing: 10
                Text { text: "\u2714"; color: "#3DDC84"; font.pixelSize: 22 }
                Text {
                    text: screen.playerState ? screen.playerState.texts.seasonCompleted : ""
                    color: "white"
                    font.pixelSize: 20
                    font.bold: true
                }
            }
            Button {
                id: backButton
                objectName: "tv_player_season_back"
                text: screen.playerState ? (screen.mediaIsAnime ? screen.playerState.texts.backToAnime
                                                                : screen.playerState.texts.backToSeries) : ""
                onClicked: screen.closeRequested()
                Keys.onReturnPressed: clicked()
            }
        }
    }

    Connections {
        target: screen.playerState
        function onFocusRequested() { screen.forceActiveFocus() }
    }

    // A minimised window counts as the application going to the background.
    Connections {
        target: screen.Window.window
        function onVisibilityChanged(visibility) {
            if (visibility === Window.Minimized && screen.playerState) screen.playerState.applicationSuspended()
        }
    }
}
