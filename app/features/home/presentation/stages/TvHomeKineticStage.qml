import QtQuick
import App

// The kinetic hub: a bento band (tonight's pick, live scoreboards or two spotlight titles, the
// jump-back-in stack), the recent-channel dial, the anime and drama chips and four poster rows.
// Every pick comes from KineticStageModel; this file lays them out.
FocusScope {
    id: stage

    property var feedState: null
    property var historyItems: null
    property var liveEvents: []
    property var recentChannels: []
    property var openDetail: null
    property var returnToSidebar: null
    property var openSportsEvent: null
    property var openIptvChannel: null
    property var retrySection: null

    readonly property var skin: AppTheme.skin
    readonly property alias model: kinetic
    readonly property alias page: page
    readonly property real frameBorder: skin.cardBorderWidth > 0 ? skin.cardBorderWidth : 1

    KineticStageModel {
        id: kinetic
        feed: stage.feedState
        history: stage.historyItems
        liveEvents: stage.liveEvents
        recentChannels: stage.recentChannels
        locale: AppTheme.locale
    }

    function _back() { if (returnToSidebar) returnToSidebar() }
    function _open(item) { if (openDetail) openDetail(item) }

    Flickable {
        id: page
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: page.width
            topPadding: 16
            spacing: 18

            // The bento band.
            Row {
                id: band
                x: 28
                width: page.width - 56
                height: 316
                spacing: 12
                readonly property real unit: (width - 2 * spacing) / 12

                // Tonight's pick.
                TvFocusable {
                    id: pickCard
                    objectName: "kinetic_pick"
                    width: band.unit * 5
                    height: band.height
                    radius: stage.skin.cardRadius
                    enabled: kinetic.pick !== null
                    activeFocusOnTab: enabled
                    autofocus: kinetic.pick !== null
                    action: kinetic.pick !== null ? () => stage._open(kinetic.pick) : null
                    arrowLeft: () => stage._back()
                    Accessible.name: kinetic.pickView.title || ""
                    BentoFrame { anchors.fill: parent }
                    Item {
                        anchors.fill: parent
                        anchors.margins: stage.frameBorder
                        visible: kinetic.pick !== null
                        clip: true
                        Rectangle { anchors.fill: parent; color: stage.skin.surfaceRaised }
                        Image {
                            anchors.fill: parent
                            source: kinetic.pickView.artUrl || ""
                            sourceSize: Qt.size(800, 500)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                        Scrim { anchors.fill: parent }
                        Column {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 18
                            spacing: 6
                            Pill {
                                text: kinetic.texts.tonightsPick
                                fill: stage.skin.accent
                                textColor: stage.skin.onAccent
                            }
                            AppText {
                                width: parent.width
                                text: kinetic.pickView.title || ""
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 2
                                color: "white"
                                font.family: stage.skin.displayFont
                                font.pixelSize: 28
                                font.weight: Font.Bold
                            }
                            AppText {
                                width: parent.width
                                text: kinetic.pickView.meta || ""
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Qt.rgba(1, 1, 1, 0.78)
                                font.family: stage.skin.bodyFont
                                font.pixelSize: 13
                            }
                        }
                    }
                }

                // Live scoreboards, else the spotlight titles, else an empty panel.
                Item {
                    width: band.unit * 4
                    height: band.height
                    readonly property bool live: kinetic.scoreboards.count > 0
                    Rectangle {
                        anchors.fill: parent
                        visible: !parent.live && kinetic.spotlight.count === 0
                        color: stage.skin.surface
                        radius: stage.skin.cardRadius
                        border.width: 1
                        border.color: stage.skin.divider
                    }
                    // One repeater a kind, each with its own card: swapping one repeater's model
                    // and card in two steps would make cards for the other kind's rows.
                    Column {
                        anchors.fill: parent
                        spacing: 12
                        Repeater {
                            model: parent.parent.live ? kinetic.scoreboards : null
                            delegate: scoreboardCard
                        }
                        Repeater {
                            model: parent.parent.live ? null : kinetic.spotlight
                            delegate: spotlightCard
                        }
                    }
                }

                // Jump back in.
                Item {
                    width: band.unit * 3
                    height: band.height
                    BentoFrame { anchors.fill: parent }
                    AppText {
                        id: stackTitle
                        x: 14
                        y: 12
                        width: parent.width - 28
                        text: (kinetic.isHistory ? kinetic.texts.jumpBackIn : kinetic.texts.popularTvShows).toUpperCase()
                        elide: Text.ElideRight
                        color: stage.skin.textSecondary
                        font.family: stage.skin.monoFont
                        font.pixelSize: 12
                        font.weight: Font.Bold
                        font.letterSpacing: 1
                    }
                    Item {
                        id: tiles
                        x: 10
                        anchors.top: stackTitle.bottom
                        anchors.topMargin: 8
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 10
                        width: parent.width - 20
                        AppText {
                            anchors.centerIn: parent
                            visible: kinetic.resume.count === 0
                            text: "play_circle_outline"
                            font.family: "Material Icons"
                            font.pixelSize: 44
                            color: stage.skin.textMuted
                        }
                        Column {
                            width: parent.width
                            spacing: 4
                            Repeater {
                                model: kinetic.resume
                                delegate: jumpTile
                            }
                        }
                    }
                }
            }

            // The live TV dial.
            Column {
                objectName: "kinetic_dial"
                visible: kinetic.dial.count > 0
                width: page.width
                spacing: 8
                SectionTitle { text: kinetic.texts.liveTvDial }
                ListView {
                    id: dialList
                    width: page.width
                    height: 54
                    orientation: ListView.Horizontal
                    leftMargin: 28
                    rightMargin: 28
                    spacing: 10
                    clip: false
                    boundsBehavior: Flickable.StopAtBounds
                    keyNavigationEnabled: false
                    model: kinetic.dial
                    delegate: dialChip
                }
            }

            // Anime and Asian drama chips.
            Column {
                id: chipShelf
                objectName: "kinetic_chips"
                visible: kinetic.chips.count > 0
                width: page.width
                spacing: 8
                SectionTitle { text: kinetic.texts.formatShelf }
                ListView {
                    width: page.width
                    height: 92
                    orientation: ListView.Horizontal
                    leftMargin: 28
                    rightMargin: 28
                    spacing: 12
                    clip: false
                    cacheBuffer: 300
                    boundsBehavior: Flickable.StopAtBounds
                    keyNavigationEnabled: false
                    model: kinetic.chips
                    delegate: formatChip
                }
            }

            Repeater {
                model: ["trending", "popularMovies", "popularTv", "topRated"]
                delegate: TvMovieRow {
                    required property string modelData
                    objectName: "kinetic_row_" + modelData
                    title: HomeFeed.sectionTitle(modelData, AppTheme.locale)
                    model: HomeFeed.row(modelData)
                    errorText: HomeFeed.failedEmptySections.indexOf(modelData) >= 0 ? kinetic.texts.failed : ""
                    retry: () => { if (stage.retrySection) stage.retrySection(modelData) }
                    retryText: kinetic.texts.retry
                    itemTap: item => stage._open(item)
                    returnToSidebar: () => stage._back()
                    inset: 28
                    titleSize: 18
                    cardNamePrefix: "kinetic-tv-"
                }
            }
            Item { width: 1; height: 40 }
        }
    }

    component BentoFrame: Rectangle {
        color: stage.skin.surface
        radius: stage.skin.cardRadius
        border.width: stage.frameBorder
        border.color: stage.skin.divider
    }

    component Scrim: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.25; color: Qt.rgba(0, 0, 0, 0) }
            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.82) }
        }
    }

    component Pill: Rectangle {
        property alias text: pillText.text
        property color fill: stage.skin.accent
        property color textColor: stage.skin.onAccent
        width: pillText.implicitWidth + 16
        height: 22
        radius: 11
        color: fill
        AppText {
            id: pillText
            anchors.centerIn: parent
            color: parent.textColor
            font.family: stage.skin.monoFont
            font.pixelSize: 11
            font.weight: Font.Bold
        }
    }

    component SectionTitle: AppText {
        x: 28
        color: stage.skin.textPrimary
        font.family: stage.skin.displayFont
        font.pixelSize: 18
        font.weight: Font.Bold
    }

    Component {
        id: scoreboardCard
        TvFocusable {
            id: board
            required property int index
            required property string key
            required property var entry
            objectName: "kinetic_scoreboard_" + index
            width: parent ? parent.width : 0
            height: (band.height - 12 * (kinetic.scoreboards.count - 1)) / kinetic.scoreboards.count
            radius: stage.skin.cardRadius
            action: () => { if (stage.openSportsEvent) stage.openSportsEvent(board.entry.payload) }
            Accessible.name: entry.line1
            BentoFrame { anchors.fill: parent }
            Row {
                x: 14; y: 12
                width: parent.width - 28
                spacing: 8
                Row {
                    id: livePill
                    spacing: 5
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 8; height: 8; radius: 4; color: stage.skin.live }
                    AppText {
                        text: kinetic.texts.live
                        color: stage.skin.live
                        font.family: stage.skin.monoFont
                        font.pixelSize: 11
                        font.weight: Font.Bold
                    }
                }
                AppText {
                    width: parent.width - livePill.width - quality.width - 16
                    text: board.entry.league
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textSecondary
                    font.family: stage.skin.monoFont
                    font.pixelSize: 11
                }
                AppText {
                    id: quality
                    text: board.entry.quality
                    color: stage.skin.textMuted
                    font.family: stage.skin.monoFont
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
            }
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.right: watch.left
                anchors.rightMargin: 10
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                AppText {
                    width: parent.width
                    text: board.entry.line1
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: board.entry.line2 === "" ? 2 : 1
                    color: stage.skin.textPrimary
                    font.family: stage.skin.displayFont
                    font.pixelSize: 19
                    font.weight: Font.Bold
                }
                AppText {
                    width: parent.width
                    visible: board.entry.line2 !== ""
                    text: board.entry.line2
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textSecondary
                    font.family: stage.skin.displayFont
                    font.pixelSize: 17
                }
            }
            Pill {
                id: watch
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 14
                text: kinetic.texts.watch
            }
        }
    }

    Component {
        id: spotlightCard
        TvFocusable {
            id: spot
            required property int index
            required property string key
            required property var entry
            objectName: "kinetic_spotlight_" + index
            width: parent ? parent.width : 0
            height: (band.height - 12 * (kinetic.spotlight.count - 1)) / kinetic.spotlight.count
            radius: stage.skin.cardRadius
            action: () => stage._open(spot.entry.payload)
            Accessible.name: entry.title
            BentoFrame { anchors.fill: parent }
            Item {
                anchors.fill: parent
                anchors.margins: stage.frameBorder
                clip: true
                Rectangle { anchors.fill: parent; color: stage.skin.surfaceRaised }
                Image {
                    anchors.fill: parent
                    source: spot.entry.artUrl
                    sourceSize: Qt.size(500, 280)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                Scrim { anchors.fill: parent }
            }
            Pill {
                x: 12; y: 12
                text: spot.entry.label
                fill: spot.entry.primary ? "#141414" : stage.skin.accent
                textColor: spot.entry.primary ? "#B7F34D" : stage.skin.onAccent
            }
            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 14
                AppText {
                    width: parent.width
                    text: spot.entry.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: "white"
                    font.family: stage.skin.displayFont
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }
                AppText {
                    width: parent.width
                    text: spot.entry.meta
                    elide: Text.ElideRight
                    color: Qt.rgba(1, 1, 1, 0.78)
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 12
                }
            }
        }
    }

    Component {
        id: jumpTile
        TvFocusable {
            id: tile
            required property int index
            required property string key
            required property var entry
            objectName: "kinetic_jump_" + key
            width: tiles.width
            height: (tiles.height - 8) / 3
            radius: 10
            focusScale: 1.02
            action: () => stage._open(tile.entry.payload)
            Accessible.name: entry.title
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: tile.focused ? stage.skin.surfaceRaised : "transparent"
            }
            Item {
                id: thumb
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: Math.min(parent.height - 10, 62)
                clip: true
                Rectangle { anchors.fill: parent; radius: 4; color: stage.skin.surfaceRaised }
                Image {
                    id: thumbImage
                    anchors.fill: parent
                    source: tile.entry.thumbUrl
                    sourceSize: Qt.size(120, 150)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                AppText {
                    anchors.centerIn: parent
                    visible: thumbImage.status !== Image.Ready
                    text: "movie"
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: stage.skin.textMuted
                }
            }
            Column {
                anchors.left: thumb.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                AppText {
                    width: parent.width
                    text: tile.entry.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textPrimary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                AppText {
                    objectName: "kinetic_jump_subtitle"
                    width: parent.width
                    text: tile.entry.subtitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.accent
                    font.family: stage.skin.monoFont
                    font.pixelSize: 11
                }
                Rectangle {
                    objectName: "kinetic_jump_progress"
                    visible: tile.entry.progress >= 0
                    width: parent.width
                    height: 3
                    radius: 1.5
                    color: stage.skin.divider
                    Rectangle {
                        width: parent.width * Math.max(0, tile.entry.progress)
                        height: parent.height
                        radius: 1.5
                        color: stage.skin.accent
                    }
                }
            }
        }
    }

    Component {
        id: dialChip
        TvFocusable {
            id: chip
            required property int index
            required property string key
            required property var entry
            objectName: "kinetic-tv-dial-" + key
            width: dialRow.implicitWidth + 28
            height: 44
            y: 5
            radius: 12
            focusScale: 1.04
            action: () => { if (stage.openIptvChannel) stage.openIptvChannel(chip.entry.payload) }
            arrowLeft: index === 0 ? () => stage._back() : null
            Accessible.name: entry.name
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: stage.skin.surface
                border.width: 1
                border.color: stage.skin.divider
            }
            Row {
                id: dialRow
                anchors.centerIn: parent
                spacing: 8
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 8; height: 8; radius: 4; color: stage.skin.live }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: chip.entry.number !== ""
                    text: chip.entry.number
                    color: stage.skin.accent
                    font.family: stage.skin.monoFont
                    font.pixelSize: 13
                    font.weight: Font.Bold
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 180)
                    text: chip.entry.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textPrimary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 14
                }
            }
        }
    }

    Component {
        id: formatChip
        TvFocusable {
            id: fchip
            required property int index
            required property string key
            required property var entry
            objectName: "kinetic-tv-chip-" + key
            width: 244
            height: 80
            y: 6
            radius: stage.skin.cardRadius
            focusScale: 1.04
            revealItem: chipShelf
            action: () => stage._open(fchip.entry.payload)
            arrowLeft: index === 0 ? () => stage._back() : null
            Accessible.name: entry.title
            BentoFrame { anchors.fill: parent }
            Item {
                id: chipThumb
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: 64
                clip: true
                Rectangle { anchors.fill: parent; radius: 4; color: stage.skin.surfaceRaised }
                Image {
                    id: chipImage
                    anchors.fill: parent
                    source: fchip.entry.posterUrl
                    sourceSize: Qt.size(120, 170)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                AppText {
                    anchors.centerIn: parent
                    visible: chipImage.status !== Image.Ready
                    text: "movie"
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: stage.skin.textMuted
                }
            }
            Column {
                anchors.left: chipThumb.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                AppText {
                    width: parent.width
                    text: fchip.entry.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textPrimary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                AppText {
                    width: parent.width
                    text: fchip.entry.tag
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: fchip.entry.anime ? stage.skin.success : stage.skin.accent
                    font.family: stage.skin.monoFont
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
            }
        }
    }
}
