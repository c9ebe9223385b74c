import QtQuick
import QtQuick.Controls.Basic
import App

// The touch player: the video (a tap shows the controls or, with them shown, plays or pauses; an
// upward fling opens the options sheet), a top bar with Back, the title and an options button, a
// centre play button, the progress line, the skip button and the Up Next card, the loading and
// error views, and the options sheet over the bottom 85 %.
// `playerState` is the screen's MobileVideoPlayerState.
Item {
    id: screen

    property QtObject playerState: null
    signal closeRequested()

    readonly property var skin: AppTheme.skin
    readonly property var value: playerState ? playerState.playerValue : ({})
    readonly property var texts: playerState ? playerState.texts : ({})
    readonly property var sheetTexts: playerState ? playerState.mobileTexts : ({})
    readonly property bool controlsVisible: playerState ? playerState.controlsVisible : true
    readonly property bool hasError: playerState !== null && playerState.errorMessage.length > 0

    function _time(ms) { return playerState ? playerState.formatTime(ms) : "" }

    // A flat round icon button and a filled pill button, for the touch layout.
    component IconButton: ToolButton {
        property string glyph
        implicitWidth: 44
        implicitHeight: 44
        opacity: enabled ? 1 : 0.35
        background: Rectangle { radius: width / 2; color: parent.down ? "#33FFFFFF" : "transparent" }
        contentItem: AppText {
            text: parent.glyph
            font.family: "Material Icons"
            font.pixelSize: 24
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    component PillButton: Button {
        property color fill: screen.skin.accent
        implicitHeight: 40
        leftPadding: 20
        rightPadding: 20
        background: Rectangle { radius: height / 2; color: parent.down ? Qt.darker(parent.fill, 1.2) : parent.fill }
        contentItem: AppText {
            text: parent.text
            color: "white"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Component.onCompleted: if (playerState) playerState.snackBarContext = screen

    Rectangle { anchors.fill: parent; color: "black" }

    MpvVideoItem {
        objectName: "mobile_player_video"
        controller: screen.playerState ? screen.playerState.videoController : null
        readonly property real aspect: screen.value.isInitialized && screen.value.aspectRatio > 0
                                       ? screen.value.aspectRatio : screen.width / Math.max(1, screen.height)
        width: Math.min(screen.width, screen.height * aspect)
        height: width / aspect
        anchors.centerIn: parent
        visible: controller !== null
    }

    AppText {
        objectName: "mobile_player_caption"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 24 }
        anchors.bottomMargin: screen.controlsVisible ? 72 : 32
        visible: text.length > 0 && !sheet.visible
        text: screen.playerState ? screen.playerState.captionText : ""
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: "white"
        font.pixelSize: 20
        font.bold: true
        style: Text.Raised
        styleColor: "black"
    }

    // A tap goes to the state; a drag's velocity as it was released decides the fling (the velocity
    // comes from the events' own timestamps).
    Item {
        objectName: "mobile_player_surface"
        anchors.fill: parent
        TapHandler {
            onTapped: if (screen.playerState) screen.playerState.tapVideo()
        }
        DragHandler {
            target: null
            property vector2d lastVelocity
            onCentroidChanged: if (active && centroid.pressedButtons !== Qt.NoButton) lastVelocity = centroid.velocity
            onActiveChanged: {
                if (active) lastVelocity = Qt.vector2d(0, 0)
                else if (screen.playerState) screen.playerState.handleScaleEnd(lastVelocity.x, lastVelocity.y)
            }
        }
    }

    BusyIndicator {
        objectName: "mobile_player_loading"
        anchors.centerIn: parent
        palette.dark: "white"
        running: visible
        visible: screen.playerState !== null && !screen.hasError
                 && (screen.playerState.isLoading || (screen.value.isInitialized === true && screen.value.isBuffering === true))
    }

    Column {
        objectName: "mobile_player_error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        spacing: 16
        visible: screen.hasError
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "error_outline"
            font.family: "Material Icons"
            font.pixelSize: 48
            color: "#FF6B6B"
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.playerState ? screen.playerState.errorMessage : ""
            color: "white"
            font.pixelSize: 17
        }
        PillButton {
            objectName: "mobile_player_retry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.texts.retry || ""
            onClicked: screen.playerState.retry()
        }
    }

    // Controls: top bar, centre play button, progress line.
    Item {
        objectName: "mobile_player_controls"
        anchors.fill: parent
        opacity: screen.controlsVisible || screen.hasError ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 72
            gradient: Gradient {
                GradientStop { position: 0; color: "#CC000000" }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 88
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: "#CC000000" }
            }
        }

        IconButton {
            id: back
            objectName: "mobile_player_back"
            anchors { left: parent.left; leftMargin: 8; top: parent.top; topMargin: 8 }
            glyph: "arrow_back"
            onClicked: screen.closeRequested()
        }
        AppText {
            objectName: "mobile_player_title"
            anchors { left: back.right; leftMargin: 8; right: options.left; rightMargin: 8; verticalCenter: back.verticalCenter }
            text: screen.playerState ? screen.playerState.displayTitle : ""
            elide: Text.ElideRight
            color: "white"
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        IconButton {
            id: options
            objectName: "mobile_player_options"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: back.verticalCenter }
            visible: !screen.hasError
            glyph: "tune"
            onClicked: if (screen.playerState) screen.playerState.showUnifiedHudSheet(0)
        }

        RoundButton {
            objectName: "mobile_player_play"
            anchors.centerIn: parent
            width: 72
            height: 72
            visible: screen.playerState !== null && !screen.playerState.isLoading && !screen.hasError
            background: Rectangle { radius: width / 2; color: "#66000000"; border.color: "#55FFFFFF"; border.width: 1 }
            contentItem: AppText {
                text: screen.value.isPlaying ? "pause" : "play_arrow"
                font.family: "Material Icons"
                font.pixelSize: 44
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: screen.playerState.togglePlay()
        }

        Item {
            objectName: "mobile_player_progress"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 20 }
            height: 20
            visible: screen.playerState !== null && !screen.playerState.isLive && !screen.hasError
            AppText {
                id: positionText
                anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                text: screen._time(screen.value.position || 0)
                color: "white"
                font.pixelSize: 13
                font.family: "monospace"
            }
            Rectangle {
                anchors { left: positionText.right; right: durationText.left; margins: 12; verticalCenter: parent.verticalCenter }
                height: 4
                radius: 2
                color: "#55FFFFFF"
                Rectangle {
                    height: parent.height
                    radius: 2
                    color: screen.skin.accent
                    width: (screen.value.duration > 0 ? Math.min(1, screen.value.position / screen.value.duration) : 0) * parent.width
                }
            }
            AppText {
                id: durationText
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                text: screen._time(screen.value.duration || 0)
                color: "white"
                font.pixelSize: 13
                font.family: "monospace"
            }
        }
        Rectangle {
            anchors { left: parent.left; bottom: parent.bottom; margins: 20 }
            visible: screen.playerState !== null && screen.playerState.isLive && !screen.hasError
            width: liveText.implicitWidth + 16
            height: 22
            radius: 4
            color: "#E53935"
            AppText { id: liveText; anchors.centerIn: parent; text: screen.texts.live || ""; color: "white"; font.pixelSize: 12; font.bold: true }
        }
    }

    // The skip button: the interval the position lies in that was not skipped.
    PillButton {
        objectName: "mobile_player_skip"
        anchors { right: parent.right; bottom: parent.bottom; rightMargin: 24; bottomMargin: 64 }
        visible: screen.playerState !== null && screen.playerState.skipLabel.length > 0 && !sheet.visible
        text: screen.playerState ? screen.playerState.skipLabel : ""
        onClicked: screen.playerState.skipActiveInterval()
    }

    Rectangle {
        objectName: "mobile_player_up_next"
        anchors { right: parent.right; bottom: parent.bottom; rightMargin: 24; bottomMargin: 64 }
        visible: screen.playerState !== null && screen.playerState.showUpNext && !sheet.visible
        width: upNextRow.implicitWidth + 24
        height: upNextRow.implicitHeight + 16
        radius: screen.skin.cardRadius
        color: "#E6101218"
        Row {
            id: upNextRow
            anchors.centerIn: parent
            spacing: 12
            Column {
                anchors.verticalCenter: parent.verticalCenter
                AppText { text: screen.texts.upNext || ""; color: "#AAFFFFFF"; font.pixelSize: 12 }
                AppText {
                    text: screen.playerState ? screen.playerState.nextEpisodeLabel : ""
                    color: "white"
                    font.pixelSize: 15
                    width: Math.min(implicitWidth, 280)
                    elide: Text.ElideRight
                }
                AppText { text: screen.playerState ? screen.playerState.countdownText : ""; color: screen.skin.accent; font.pixelSize: 13 }
            }
            PillButton {
                objectName: "mobile_player_up_next_cancel"
                fill: "#33FFFFFF"
                anchors.verticalCenter: parent.verticalCenter
                text: screen.texts.cancel || ""
                onClicked: screen.playerState.cancelUpNext()
            }
        }
    }

    // The options sheet.
    Rectangle {
        objectName: "mobile_player_sheet_scrim"
        anchors.fill: parent
        color: "#99000000"
        visible: sheet.visible
        MouseArea { anchors.fill: parent; onClicked: screen.playerState.closeSheet(false) }
    }
    Rectangle {
        id: sheet
        objectName: "mobile_player_hud_sheet"
        visible: screen.playerState !== null && screen.playerState.sheetOpen
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom }
        width: Math.min(parent.width, 760)
        height: parent.height * 0.85
        radius: 16
        color: screen.skin.surfaceRaised
        MouseArea { anchors.fill: parent }  // taps inside stay inside
        // Square lower corners: the sheet runs off the bottom edge.
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 16; color: parent.color }

        Rectangle { width: 40; height: 4; radius: 2; color: "#66FFFFFF"; anchors.horizontalCenter: parent.horizontalCenter; y: 8 }

        Item {
            id: tabsRow
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 20 }
            height: 44
            ListView {
                anchors { left: parent.left; leftMargin: 16; right: closeButton.left; rightMargin: 8; top: parent.top; bottom: parent.bottom }
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                model: screen.playerState ? screen.playerState.sheetTabs : []
                delegate: Rectangle {
                    objectName: "mobile_hud_tab_" + modelData.name
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    height: 36
                    width: tabRow.implicitWidth + 28
                    radius: 18
                    color: modelData.current ? screen.skin.accent : "#22FFFFFF"
                    Row {
                        id: tabRow
                        anchors.centerIn: parent
                        spacing: 6
                        AppText { text: modelData.icon; font.family: "Material Icons"; font.pixelSize: 18; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                        AppText { text: modelData.label; color: "white"; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                    }
                    MouseArea { anchors.fill: parent; onClicked: screen.playerState.chooseSheetSection(modelData.name) }
                }
            }
            IconButton {
                id: closeButton
                objectName: "mobile_player_sheet_close"
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                glyph: "close"
                ToolTip.visible: hovered
                ToolTip.text: screen.sheetTexts.close || ""
                onClicked: screen.playerState.closeSheet(false)
            }
        }
        Rectangle { id: divider; anchors { left: parent.left; right: parent.right; top: tabsRow.bottom; topMargin: 8 } height: 1; color: "#33FFFFFF" }

        Column {
            id: subtitleTools
            anchors { left: parent.left; right: parent.right; top: divider.bottom; margins: 16 }
            spacing: 8
            visible: screen.playerState !== null && screen.playerState.sheetSection === "subtitles"
                     && !screen.playerState.languageExpanded
            TextField {
                objectName: "mobile_player_sheet_search"
                width: parent.width
                placeholderText: screen.sheetTexts.search || ""
                placeholderTextColor: "#88FFFFFF"
                color: "white"
                leftPadding: 40
                background: Rectangle {
                    radius: 8
                    color: "#1AFFFFFF"
                    border.width: parent.activeFocus ? 1 : 0
                    border.color: screen.skin.accent
                    AppText { x: 12; anchors.verticalCenter: parent.verticalCenter; text: "search"; font.family: "Material Icons"; font.pixelSize: 20; color: "#88FFFFFF" }
                }
                text: screen.playerState ? screen.playerState.sheetSearch : ""
                onTextEdited: screen.playerState.sheetSearch = text
            }
            Item {
                objectName: "mobile_player_delay_row"
                width: parent.width
                height: 40
                visible: screen.playerState !== null && screen.playerState.delayRowShown
                Column {
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    AppText { text: screen.sheetTexts.delay || ""; color: "white"; font.pixelSize: 14 }
                    AppText { text: screen.playerState ? screen.playerState.delayText : ""; color: "#AAFFFFFF"; font.pixelSize: 12; font.family: "monospace" }
                }
                Row {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    spacing: 4
                    Repeater {
                        model: [{ name: "earlier", glyph: "remove", steps: -1 }, { name: "later", glyph: "add", steps: 1 },
                                { name: "reset", glyph: "restart_alt", steps: 0 }]
                        IconButton {
                            objectName: "mobile_player_delay_" + modelData.name
                            enabled: modelData.steps !== 0 || (screen.playerState !== null && screen.playerState.delayResetEnabled)
                            glyph: modelData.glyph
                            ToolTip.visible: hovered
                            ToolTip.text: screen.sheetTexts[modelData.name] || ""
                            onClicked: modelData.steps !== 0 ? screen.playerState.nudgeDelay(modelData.steps)
                                                             : screen.playerState.resetDelay()
                        }
                    }
                }
            }
        }

        ListView {
            id: rows
            objectName: "mobile_player_sheet_rows"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; top: subtitleTools.visible ? subtitleTools.bottom : divider.bottom; topMargin: 8 }
            clip: true
            model: []
            // The rows are taken again only when they changed, so that a rebuild of the state
            // keeps the scroll; a section shown anew starts at the top, the episodes at the one
            // playing.
            property string shownSection: ""
            function refresh() {
                if (!screen.playerState || !screen.playerState.sheetOpen) {
                    shownSection = ""
                    return
                }
                const fresh = screen.playerState.sheetRows
                if (JSON.stringify(fresh) !== JSON.stringify(model)) model = fresh
                const section = screen.playerState.sheetSection
                if (section === shownSection) return
                shownSection = section
                const playing = section === "episodes" ? fresh.findIndex(row => row.marked) : -1
                if (playing >= 0) positionViewAtIndex(playing, ListView.Center)
                else positionViewAtBeginning()
            }
            Connections {
                target: screen.playerState
                function onChanged() { rows.refresh() }
            }
            Component.onCompleted: refresh()
            delegate: Item {
                objectName: modelData.key.length > 0 ? modelData.key : "mobile_hud_row_" + index
                readonly property bool episode: modelData.kind === "episode"
                width: ListView.view.width
                height: modelData.kind === "divider" ? 9 : Math.max(modelData.detail.length > 0 ? 64 : 48, texts.implicitHeight + 20)
                Rectangle { visible: modelData.kind === "divider"; anchors.centerIn: parent; width: parent.width - 32; height: 1; color: "#33FFFFFF" }
                // Thin separators between episode rows.
                Rectangle { visible: parent.episode && index > 0; anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 16; rightMargin: 16 } height: 1; color: "#1FFFFFFF" }
                Rectangle {
                    visible: parent.episode
                    x: 16; width: 36; height: 36; radius: 6
                    anchors.verticalCenter: parent.verticalCenter
                    color: modelData.marked ? screen.skin.accent : "#22FFFFFF"
                    AppText {
                        anchors.centerIn: parent
                        text: modelData.marked ? "play_arrow" : modelData.number
                        font.family: modelData.marked ? "Material Icons" : Qt.application.font.family
                        font.pixelSize: modelData.marked ? 20 : 14
                        color: "white"
                    }
                }
                Column {
                    id: texts
                    visible: modelData.kind !== "divider"
                    anchors { left: parent.left; leftMargin: parent.episode ? 64 : 16; right: badge.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    AppText { width: parent.width; text: modelData.label; textFormat: Text.PlainText; elide: Text.ElideRight; color: modelData.marked ? screen.skin.accent : "white"; font.pixelSize: 15 }
                    AppText {
                        width: parent.width
                        visible: modelData.detail.length > 0
                        text: modelData.detail
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        color: "#AAFFFFFF"
                        font.pixelSize: 12
                    }
                }
                Rectangle {
                    id: badge
                    anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                    width: modelData.badge.length > 0 ? badgeText.implicitWidth + 12 : check.implicitWidth
                    height: 20
                    radius: 4
                    color: modelData.badge.length > 0 ? screen.skin.accent : "transparent"
                    AppText { id: badgeText; anchors.centerIn: parent; visible: modelData.badge.length > 0; text: modelData.badge; color: "white"; font.pixelSize: 11; font.bold: true }
                    AppText { id: check; anchors.centerIn: parent; visible: modelData.badge.length === 0 && modelData.marked; text: "check"; font.family: "Material Icons"; font.pixelSize: 20; color: screen.skin.accent }
                }
                MouseArea { anchors.fill: parent; enabled: modelData.kind !== "divider"; onClicked: screen.playerState.chooseSheetRow(index) }
            }
        }
    }
}
