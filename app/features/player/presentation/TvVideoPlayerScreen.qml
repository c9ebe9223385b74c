import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import App

// The full-screen TV player: the video, its captions, the buffering spinner, the loading and
// error views, the toast, the seek preview, the controls (title, progress or LIVE, pill bar), the
// two end-of-episode cards and the option overlay. `playerState` is the screen's
// TvVideoPlayerState: every key goes to its handler, which drives all of the HUD.
FocusScope {
    id: screen

    property QtObject playerState: null
    property bool subtitlesEnabled: SettingsProvider.subtitlesEnabled
    property bool mediaIsAnime: playerState !== null && playerState.isAnime
    // Pops the screen (the Season Completed card's button).
    signal closeRequested()

    readonly property var skin: AppTheme.skin
    readonly property var value: playerState ? playerState.playerValue : ({})
    readonly property bool controlsVisible: playerState ? playerState.controlsVisible : true
    readonly property bool playing: value.isPlaying === true
    readonly property bool errorShown: playerState !== null && playerState.errorMessage.length > 0

    // While the error view shows, its Retry alone takes keys (Back still leaves), and the HUD
    // under the scrim hears no key: a release reaches it only after it heard the press, so the
    // release of the key that pressed Retry does not act on the HUD once the view has gone.
    property var _pressedForHud: ({})
    Keys.onPressed: event => {
        if (errorShown && event.key !== Qt.Key_Back && event.key !== Qt.Key_Escape) {
            retryButton.forceActiveFocus(Qt.TabFocusReason)
            event.accepted = true
            return
        }
        if (!playerState) return
        _pressedForHud[event.key] = true
        event.accepted = playerState.handleKey(event.key, event.isAutoRepeat ? 1 : 0)
    }
    Keys.onReleased: event => {
        // Auto-repeat sends a release before each repeated press: only the last one counts.
        if (event.isAutoRepeat || !_pressedForHud[event.key]) { event.accepted = true; return }
        delete _pressedForHud[event.key]
        if (playerState) event.accepted = playerState.handleKey(event.key, 2)
    }

    // The page stack asks before it pops the screen; the state answers.
    PopGuard {
        canPop: screen.playerState === null
        onPopRefused: if (screen.playerState) screen.playerState.popRefused()
    }

    Rectangle { anchors.fill: parent; color: "black" }

    // The whole screen is the video's tap target; a hover reveals the controls.
    MouseArea {
        objectName: "tv_player_surface"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: screen.controlsVisible ? Qt.ArrowCursor : Qt.BlankCursor
        onPositionChanged: mouse => { if (screen.playerState) screen.playerState.pointerMoved(mouse.x, mouse.y) }
        onClicked: if (screen.playerState) screen.playerState.surfaceTapped()
    }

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
        // Above the pill bar too while it shows.
        anchors.bottomMargin: !screen.controlsVisible ? 40 : (pillBar.visible ? 180 : 116)
        width: Math.min(captionText.implicitWidth + 24, screen.width - 128)
        height: captionText.implicitHeight + 12
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.78)
        AppText {
            id: captionText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, screen.width - 152)
            text: screen.playerState ? screen.playerState.captionText : ""
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            font.family: screen.skin.bodyFont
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
        visible: screen.playerState !== null && !screen.playerState.isLoading && !screen.errorShown
                 && screen.value.isInitialized === true && screen.value.isBuffering === true
    }

    Column {
        objectName: "tv_player_loading"
        anchors.centerIn: parent
        spacing: 16
        visible: screen.playerState !== null && screen.playerState.isLoading
                 && screen.playerState.errorMessage.length === 0
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible; palette.dark: "white" }
        HudText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.playerState ? screen.playerState.texts.loading : ""
            font.pixelSize: 20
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
            HudIcon { text: "fast_forward"; font.pixelSize: 20; anchors.verticalCenter: parent.verticalCenter }
            HudText {
                text: screen.playerState ? screen.playerState.toastText : ""
                font.pixelSize: 18
            }
        }
    }

    // Seek preview: direction, target, duration and the step of the held arrow.
    Rectangle {
        objectName: "tv_player_seek_preview"
        visible: screen.playerState !== null && screen.playerState.seekPreviewShown
        anchors.centerIn: parent
        width: seekRow.implicitWidth + 48
        height: seekRow.implicitHeight + 28
        radius: 16
        color: Qt.rgba(0, 0, 0, 0.72)
        Row {
            id: seekRow
            anchors.centerIn: parent
            spacing: 14
            HudIcon {
                anchors.verticalCenter: parent.verticalCenter
                text: screen.playerState && screen.playerState.seekForward ? "fast_forward" : "fast_rewind"
                font.pixelSize: 36
            }
            HudText {
                objectName: "tv_player_seek_time"
                anchors.verticalCenter: parent.verticalCenter
                text: screen.playerState ? screen.playerState.formatTime(screen.playerState.seekTargetMs) : ""
                font.pixelSize: 30
                font.bold: true
            }
            HudText {
                anchors.verticalCenter: parent.verticalCenter
                text: "/ " + (screen.playerState ? screen.playerState.formatTime(screen.value.duration || 0) : "")
                color: "#B8BCC8"
                font.pixelSize: 22
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: tagText.implicitWidth + 16
                height: tagText.implicitHeight + 8
                radius: 6
                color: screen.skin.accent
                HudText {
                    id: tagText
                    objectName: "tv_player_seek_tag"
                    anchors.centerIn: parent
                    text: screen.playerState ? screen.playerState.seekTag : ""
                    font.pixelSize: 18
                    font.bold: true
                }
            }
        }
    }

    // Controls: shades, the top row, the centre play button, progress or LIVE, and the pill bar.
    Item {
        id: controls
        objectName: "tv_player_controls"
        anchors.fill: parent
        opacity: screen.controlsVisible ? 1 : 0
        enabled: screen.controlsVisible
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.Linear } }

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 140
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.75) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 220
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.8) }
            }
        }

        Row {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            anchors.leftMargin: 48
            anchors.rightMargin: 48
            anchors.topMargin: 24
            spacing: 16
            // A mouse target only: keys never focus it.
            Rectangle {
                objectName: "tv_player_back"
                width: 44
                height: 44
                radius: 22
                color: backArea.containsMouse ? Qt.rgba(1, 1, 1, 0.18) : "transparent"
                HudIcon { anchors.centerIn: parent; text: "arrow_back"; font.pixelSize: 28 }
                MouseArea {
                    id: backArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: screen.closeRequested()
                }
            }
            HudText {
                objectName: "tv_player_title"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 80
                elide: Text.ElideRight
                maximumLineCount: 1
                text: screen.playerState ? screen.playerState.displayTitle : ""
                font.family: screen.skin.displayFont
                font.pixelSize: 24
                font.bold: true
            }
        }

        RoundButton {
            objectName: "tv_player_center_play"
            anchors.centerIn: parent
            width: 88
            height: 88
            focusPolicy: Qt.NoFocus
            visible: screen.playerState !== null && !screen.playerState.isLoading && !screen.errorShown
                     && screen.value.isInitialized === true && !screen.playing
                     && !(screen.playerState && screen.playerState.seekPreviewShown)
            text: "play_arrow"
            font.family: "Material Icons"
            font.pixelSize: 48
            palette.button: Qt.rgba(1, 1, 1, 0.18)
            palette.buttonText: "white"
            onClicked: screen.playerState.togglePlayPause()
        }

        Column {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            anchors.leftMargin: 48
            anchors.rightMargin: 48
            anchors.bottomMargin: 24
            spacing: 12

            Row {
                objectName: "tv_player_live"
                visible: screen.playerState !== null && screen.playerState.isLive
                spacing: 8
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 10; height: 10; radius: 5; color: "#FF3B30" }
                HudText {
                    text: screen.playerState ? screen.playerState.texts.live : ""
                    font.pixelSize: 18
                    font.bold: true
                }
            }

            Column {
                objectName: "tv_player_progress"
                visible: screen.playerState !== null && !screen.playerState.isLive
                width: parent.width
                spacing: 2
                Slider {
                    id: slider
                    objectName: "tv_player_slider"
                    width: parent.width
                    focusPolicy: Qt.NoFocus
                    readonly property bool usable: screen.value.isInitialized === true && (screen.value.duration || 0) >= 1
                    enabled: usable
                    from: 0
                    to: usable ? screen.value.duration : 1
                    onPressedChanged: {
                        if (!screen.playerState) return
                        if (pressed) screen.playerState.sliderStarted()
                        else screen.playerState.sliderReleased(value)
                    }
                    onMoved: if (screen.playerState) screen.playerState.sliderMoved(value)
                }
                // The shown position: the preview's target while seeking; the drag owns it while pressed.
                Binding {
                    target: slider
                    property: "value"
                    when: !slider.pressed
                    restoreMode: Binding.RestoreNone
                    value: !slider.usable ? 0 : (screen.playerState && screen.playerState.isSeeking
                                                 ? screen.playerState.seekTargetMs : (screen.value.position || 0))
                }
                Item {
                    width: parent.width
                    height: positionText.implicitHeight
                    HudText {
                        id: positionText
                        objectName: "tv_player_position"
                        text: screen.playerState
                              ? screen.playerState.formatTime(screen.playerState.isSeeking ? screen.playerState.seekTargetMs
                                                                                           : (screen.value.position || 0))
                              : ""
                        font.pixelSize: 15
                    }
                    HudText {
                        anchors.right: parent.right
                        text: screen.playerState ? screen.playerState.formatTime(screen.value.duration || 0) : ""
                        color: "#B8BCC8"
                        font.pixelSize: 15
                    }
                }
            }

            // The pill bar: shown while not playing.
            ListView {
                id: pillBar
                objectName: "tv_player_hud_bar"
                readonly property var pills: screen.playerState ? screen.playerState.hudPills : []
                visible: pills.length > 0 && !screen.playing
                width: parent.width
                height: 48
                orientation: ListView.Horizontal
                spacing: 10
                interactive: false
                model: pills.length
                delegate: Rectangle {
                    required property int index
                    readonly property var pill: pillBar.pills[index] || ({})
                    readonly property bool focusedPill: screen.playerState !== null
                                                        && index === screen.playerState.focusedPillIndex
                    objectName: "tv_player_hud_pill_" + (pill.name || "")
                    height: 48
                    width: pillRow.implicitWidth + 32
                    radius: 24
                    color: focusedPill ? Qt.rgba(screen.skin.accent.r, screen.skin.accent.g, screen.skin.accent.b, 0.24)
                                       : Qt.rgba(1, 1, 1, 0.08)
                    border.width: focusedPill ? 2 : 1
                    border.color: focusedPill ? screen.skin.accent : Qt.rgba(1, 1, 1, 0.18)
                    Row {
                        id: pillRow
                        anchors.centerIn: parent
                        spacing: 8
                        HudIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            text: pill.icon || ""
                            font.pixelSize: 20
                        }
                        HudText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: pill.label || ""
                            font.pixelSize: 16
                            font.family: pill.mono ? screen.skin.monoFont : screen.skin.bodyFont
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: screen.playerState.activateHudPillAt(index)
                    }
                }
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
        Column {
            id: upNextColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8
            HudText {
                text: screen.playerState ? screen.playerState.texts.upNext : ""
                color: screen.skin.accent
                font.pixelSize: 14
                font.bold: true
            }
            HudText {
                width: parent.width
                elide: Text.ElideRight
                text: screen.playerState ? screen.playerState.nextEpisodeLabel : ""
                font.pixelSize: 20
                font.bold: true
            }
            HudText {
                text: screen.playerState ? screen.playerState.countdownText : ""
                color: "#B8BCC8"
                font.pixelSize: 15
            }
            Row {
                spacing: 12
                Button {
                    objectName: "tv_player_up_next_cancel"
                    focusPolicy: Qt.NoFocus
                    font.family: screen.skin.bodyFont
                    text: screen.playerState ? screen.playerState.texts.cancel : ""
                    onClicked: screen.playerState.cancelAutoplay()
                }
                Button {
                    objectName: "tv_player_up_next_play"
                    focusPolicy: Qt.NoFocus
                    font.family: screen.skin.bodyFont
                    highlighted: true
                    text: screen.playerState ? screen.playerState.texts.play : ""
                    onClicked: screen.playerState.playNextEpisode()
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
                HudIcon { anchors.verticalCenter: parent.verticalCenter; text: "check_circle"; color: "#3DDC84"; font.pixelSize: 24 }
                HudText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: screen.playerState ? screen.playerState.texts.seasonCompleted : ""
                    font.pixelSize: 20
                    font.bold: true
                }
            }
            HudButton {
                id: backButton
                objectName: "tv_player_season_back"
                text: screen.playerState ? (screen.mediaIsAnime ? screen.playerState.texts.backToAnime
                                                                : screen.playerState.texts.backToSeries) : ""
                action: () => screen.closeRequested()
            }
        }
    }

    TvPlayerOptionOverlay {
        objectName: "tv_player_option_overlay"
        anchors.fill: parent
        visible: screen.playerState !== null && screen.playerState.hudPopupOpen
        title: ""
        hint: screen.playerState ? screen.playerState.texts.hint : ""
        cancelText: screen.playerState ? screen.playerState.texts.cancel : ""
        icon: "tune"
        options: screen.playerState ? screen.playerState.hudOptions : null  // empty while closed
        countText: screen.playerState ? screen.playerState.hudCountText : ""
        tabs: screen.playerState ? screen.playerState.hudTabs : []
        activeTabIndex: screen.playerState ? screen.playerState.hudActiveTab : 0
        focusedIndex: screen.playerState ? screen.playerState.focusedOptionIndex : 0
        onClose: screen.playerState.closeHudPopup()
        onSelected: index => screen.playerState.selectHudOption(index)
        onTabSelected: index => screen.playerState.switchHudTab(index)
    }

    // The error view lies over every other layer, on a scrim that keeps its text readable over
    // any frame.
    Rectangle {
        id: errorView
        objectName: "tv_player_error"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.78)
        visible: screen.errorShown
        onVisibleChanged: if (visible) retryButton.forceActiveFocus()
        // Taps stay on the error view.
        MouseArea { anchors.fill: parent; hoverEnabled: true }
        Column {
            anchors.centerIn: parent
            spacing: 18
            HudIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "error_outline"
                color: "#FF6B6B"
                font.pixelSize: 64
            }
            HudText {
                objectName: "tv_player_error_text"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, screen.width - 160)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: screen.playerState ? screen.playerState.errorMessage : ""
                font.pixelSize: 22
            }
            HudButton {
                id: retryButton
                objectName: "tv_player_retry"
                anchors.horizontalCenter: parent.horizontalCenter
                text: screen.playerState ? screen.playerState.texts.retry : ""
                action: () => screen.playerState.retryPlayback()
            }
        }
    }

    Connections {
        target: screen.playerState
        function onFocusRequested() { screen.forceActiveFocus() }
        function onLeaveRequested() { screen.closeRequested() }
        function onPopRequested() {
            const navigator = Routes.navigatorOf(screen)
            if (navigator && TvFocus.tryHandleBack()) navigator.maybePop()
        }
    }

    // A minimised window counts as the application going to the background.
    Connections {
        target: screen.Window.window
        function onVisibilityChanged(visibility) {
            if (visibility === Window.Minimized && screen.playerState) screen.playerState.applicationSuspended()
        }
    }

    // A button over the video that shows the focus ring whatever gave it the focus (a control
    // that rings only for keyboard-reason focus shows none when the screen hands it the focus).
    component HudButton: TvFocusable {
        id: hudButton
        property string text: ""
        width: hudLabel.implicitWidth + 48
        height: 48
        radius: Math.max(4, screen.skin.controlRadius)
        Accessible.name: text
        Rectangle {
            anchors.fill: parent
            radius: hudButton.radius
            color: screen.skin.accent
        }
        HudText {
            id: hudLabel
            anchors.centerIn: parent
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: screen.skin.onAccent
            text: hudButton.text
        }
    }
    component HudText: AppText {
        color: "white"
        font.family: AppTheme.skin.bodyFont
    }
    // A Material Icons glyph by its name.
    component HudIcon: AppText {
        color: "white"
        font.family: "Material Icons"
    }
}
