import QtQuick
import Qt5Compat.GraphicalEffects
import App

// The ambient stage: one active title or live item large over a glow tinted by its artwork,
// category chips, and a docked shelf of the chosen category. Moving focus over the cards makes
// each one active. The state (category, active item, tint) lives in AmbientStageModel.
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
    readonly property alias model: ambient
    readonly property bool dark: skin.dark !== false
    readonly property real margin: width >= 1100 ? 48 : 28
    readonly property real previewAreaHeight: Math.max(240, Math.min(420, 0.54 * height))
    readonly property real previewHeight: previewAreaHeight - 20
    readonly property real shelfHeight: Math.max(0, height - previewAreaHeight - 6 - chipRow.height - 10 - 14)
    readonly property var preview: ambient.preview
    readonly property bool inMyList: preview.kind === "media" && HomeFeed.favoriteKeys.indexOf(preview.key) >= 0
    readonly property Item playButton: mediaPreview.play
    readonly property Item myListButton: mediaPreview.myList
    readonly property Item watchLiveButton: livePreview.watch
    readonly property ListView chipList: chipRow
    readonly property ListView shelfList: shelfView
    // The glow's colour: the tint, else the skin's accent; every change fades over 350 ms.
    property color glowColor: ambient.hasTint ? ambient.tint : skin.accent
    Behavior on glowColor { ColorAnimation { duration: 350; easing.type: Easing.OutCubic } }

    AmbientStageModel {
        id: ambient
        feed: stage.feedState
        history: stage.historyItems
        liveEvents: stage.liveEvents
        recentChannels: stage.recentChannels
        locale: AppTheme.locale
        accent: stage.skin.accent
    }

    function _back() { if (returnToSidebar) returnToSidebar() }
    function _openLive(entry) {
        if (!entry) return
        if (entry.kind === "sports") { if (openSportsEvent) openSportsEvent(entry.payload) }
        else if (openIptvChannel) openIptvChannel(entry.payload)
    }
    function _withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // What the frosted button blurs: the background and the glow.
    Item {
        id: backdrop
        objectName: "ambient_backdrop"
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent
            color: stage.skin.background
        }
        RadialGradient {
            objectName: "ambient_glow"
            anchors.fill: parent
            readonly property real radius: 1.15 * Math.min(width, height)
            horizontalOffset: 0.45 * width / 2
            verticalOffset: -0.55 * height / 2
            horizontalRadius: radius
            verticalRadius: radius
            gradient: Gradient {
                GradientStop { position: 0.0; color: stage._withAlpha(stage.glowColor, stage.dark ? 0.34 : 0.20) }
                GradientStop { position: 0.45; color: stage._withAlpha(stage.glowColor, stage.dark ? 0.12 : 0.06) }
                GradientStop { position: 1.0; color: stage._withAlpha(stage.glowColor, 0) }
            }
        }
    }

    // The preview.
    Item {
        id: previewArea
        x: stage.margin
        y: 12
        width: stage.width - 2 * stage.margin
        height: stage.previewHeight

        Item {
            id: mediaPreview
            anchors.fill: parent
            visible: stage.preview.kind === "media"
            readonly property Item play: playAction
            readonly property Item myList: myListAction
            Column {
                width: (parent.width - 28) * 6 / 11
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                AppText {
                    width: parent.width
                    text: stage.preview.eyebrow || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: stage.skin.textSecondary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                AppText {
                    objectName: "ambient_title"
                    width: parent.width
                    text: stage.preview.title || ""
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    color: stage.skin.textPrimary
                    font.family: stage.skin.displayFont
                    font.pixelSize: stage.previewHeight >= 330 ? 36 : 30
                    font.weight: Font.Bold
                }
                AppText {
                    width: parent.width
                    visible: text !== ""
                    text: stage.preview.overview || ""
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    color: stage.skin.textSecondary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 14
                }
                Flow {
                    width: parent.width
                    spacing: 12
                    StageButton {
                        id: playAction
                        objectName: "ambient_play"
                        icon: "play_arrow"
                        text: ambient.texts.play
                        filled: true
                        autofocus: true
                        action: () => { if (stage.openDetail) stage.openDetail(stage.preview.payload) }
                        arrowLeft: () => stage._back()
                        arrowUp: () => stage._back()
                    }
                    StageButton {
                        id: myListAction
                        objectName: "ambient_mylist"
                        icon: stage.inMyList ? "check" : "add"
                        text: stage.inMyList ? ambient.texts.inMyList : ambient.texts.myList
                        frosted: true
                        action: () => HomeFeed.toggleMyList(stage.preview.payload)
                        arrowUp: () => stage._back()
                    }
                }
            }
            Artwork {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                rightWidth: (parent.width - 28) * 5 / 11
                source: stage.preview.artUrl || ""
                secondSource: stage.preview.posterUrl || ""
                icon: "movie"
                label: stage.preview.title || ""
            }
        }

        Item {
            id: livePreview
            anchors.fill: parent
            visible: stage.preview.kind === "sports" || stage.preview.kind === "channel"
            readonly property Item watch: watchAction
            Column {
                width: (parent.width - 28) * 6 / 11
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Row {
                    spacing: 8
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8; height: 8; radius: 4
                        color: stage.skin.live
                    }
                    AppText {
                        text: stage.preview.eyebrow || ""
                        color: stage.skin.textSecondary
                        font.family: stage.skin.bodyFont
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
                AppText {
                    objectName: "ambient_live_title"
                    width: parent.width
                    text: stage.preview.title || ""
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    color: stage.skin.textPrimary
                    font.family: stage.skin.displayFont
                    font.pixelSize: stage.previewHeight >= 330 ? 34 : 28
                    font.weight: Font.Bold
                }
                AppText {
                    width: parent.width
                    text: stage.preview.line2 || ""
                    elide: Text.ElideRight
                    color: stage.skin.textSecondary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 15
                }
                StageButton {
                    id: watchAction
                    objectName: "ambient_watch_live"
                    icon: "live_tv"
                    text: ambient.texts.watchLive
                    filled: true
                    action: () => stage._openLive(stage.preview)
                    arrowLeft: () => stage._back()
                    arrowUp: () => stage._back()
                }
            }
            Artwork {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                rightWidth: (parent.width - 28) * 5 / 11
                source: stage.preview.artUrl || ""
                icon: "live_tv"
                label: stage.preview.title || ""
            }
        }
    }

    // Category chips.
    ListView {
        id: chipRow
        objectName: "ambient_chips"
        y: stage.previewAreaHeight + 6
        width: stage.width
        height: 44
        orientation: ListView.Horizontal
        leftMargin: stage.margin
        rightMargin: stage.margin
        spacing: 10
        clip: false
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        model: ambient.categories
        delegate: TvFocusable {
            id: chip
            required property int index
            required property var modelData
            readonly property bool selected: ambient.category === modelData.name
            objectName: "ambient_chip_" + modelData.name
            width: chipLabel.implicitWidth + (modelData.live ? 40 : 28)
            height: 38
            y: 3
            radius: 19
            focusScale: 1.04
            showShadow: false
            action: () => ambient.selectCategory(chip.modelData.name)
            arrowLeft: index === 0 ? () => stage._back() : null
            onFocusChange: focused => { if (focused) ambient.selectCategory(chip.modelData.name) }
            Accessible.name: modelData.label
            Rectangle {
                anchors.fill: parent
                radius: chip.radius
                color: chip.selected ? stage._withAlpha(stage.skin.surface, stage.dark ? 0.9 : 0.96) : "transparent"
                Behavior on color { ColorAnimation { duration: 200 } }
            }
            Row {
                anchors.centerIn: parent
                spacing: 6
                Rectangle {
                    visible: chip.modelData.live
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6; height: 6; radius: 3
                    color: stage.skin.live
                }
                AppText {
                    id: chipLabel
                    text: chip.modelData.label
                    color: chip.selected ? stage.skin.textPrimary : stage.skin.textSecondary
                    font.family: stage.skin.bodyFont
                    font.pixelSize: 15
                    font.weight: chip.selected ? Font.Bold : Font.Medium
                }
            }
        }
    }

    // The docked shelf.
    Item {
        id: shelfArea
        y: chipRow.y + chipRow.height + 10
        width: stage.width
        height: stage.shelfHeight
        readonly property real posterHeight: Math.max(92, Math.min(208, height - 40))
        readonly property real posterWidth: Math.max(64, Math.min(146, posterHeight * 2 / 3))
        readonly property real liveHeight: Math.max(90, Math.min(190, height - 40))
        readonly property real liveWidth: Math.max(136, Math.min(240, liveHeight * 1.35))

        ListView {
            id: shelfView
            objectName: "ambient_shelf_" + ambient.category
            readonly property string shownCategory: ambient.category
            onShownCategoryChanged: positionViewAtBeginning()
            anchors.fill: parent
            visible: ambient.shelfState === "media" || ambient.shelfState === "live"
            orientation: ListView.Horizontal
            leftMargin: stage.margin
            rightMargin: stage.margin
            spacing: 14
            clip: false
            cacheBuffer: 300
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            model: ambient.shelf
            delegate: ambient.shelfState === "live" ? liveCard : posterCard
        }

        Row {
            anchors.centerIn: parent
            visible: ambient.shelfState === "failed" || ambient.shelfState === "empty"
            spacing: 14
            AppText {
                objectName: "ambient_shelf_message"
                anchors.verticalCenter: parent.verticalCenter
                text: ambient.shelfState === "failed" ? ambient.texts.failed : ambient.texts.noTitles
                color: stage.skin.textSecondary
                font.family: stage.skin.bodyFont
                font.pixelSize: 16
            }
            StageButton {
                objectName: "ambient_retry"
                visible: ambient.shelfState === "failed"
                icon: "refresh"
                text: ambient.texts.retry
                action: () => { if (stage.retrySection) stage.retrySection(ambient.shelfSection) }
            }
        }
    }

    Component {
        id: posterCard
        Column {
            id: cardColumn
            required property int index
            required property string key
            required property var entry
            readonly property Item card: cardFocus
            spacing: 6
            TvFocusable {
                id: cardFocus
                objectName: "ambient_tv_card_" + cardColumn.key
                width: shelfArea.posterWidth
                height: shelfArea.posterHeight
                radius: 16
                action: () => { if (stage.openDetail) stage.openDetail(cardColumn.entry.payload) }
                arrowLeft: cardColumn.index === 0 ? () => stage._back() : null
                onFocusChange: focused => { if (focused) ambient.focusMediaItem(cardColumn.entry.payload) }
                Accessible.name: cardColumn.entry.title
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 6
                    anchors.bottomMargin: -6
                    radius: 16
                    color: "black"
                    opacity: stage.dark ? 0.45 : 0.18
                }
                Poster {
                    anchors.fill: parent
                    source: cardColumn.entry.posterUrl
                    decode: Qt.size(260, 390)
                    icon: "movie"
                    label: cardColumn.entry.title
                }
            }
            AppText {
                readonly property bool active: ambient.activeKey === cardColumn.key
                width: shelfArea.posterWidth
                text: cardColumn.entry.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: active ? stage.skin.textPrimary : stage.skin.textSecondary
                font.family: stage.skin.bodyFont
                font.pixelSize: 13
                font.weight: active ? Font.DemiBold : Font.Medium
            }
        }
    }

    Component {
        id: liveCard
        Column {
            id: liveColumn
            required property int index
            required property string key
            required property var entry
            spacing: 6
            TvFocusable {
                objectName: "ambient_live_card_" + liveColumn.key
                width: shelfArea.liveWidth
                height: shelfArea.liveHeight
                radius: 16
                action: () => stage._openLive(liveColumn.entry)
                arrowLeft: liveColumn.index === 0 ? () => stage._back() : null
                onFocusChange: focused => { if (focused) ambient.focusLiveItem(liveColumn.index) }
                Accessible.name: liveColumn.entry.name
                Poster {
                    anchors.fill: parent
                    source: liveColumn.entry.artUrl
                    decode: Qt.size(480, 360)
                    icon: "live_tv"
                    label: liveColumn.entry.subtitle
                }
            }
            AppText {
                width: shelfArea.liveWidth
                text: liveColumn.entry.name
                elide: Text.ElideRight
                maximumLineCount: 1
                color: stage.skin.textPrimary
                font.family: stage.skin.bodyFont
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }
    }

    // The placeholder of missing or failed artwork: a diagonal gradient, an icon and a text.
    component ArtPlaceholder: Item {
        property string icon: "movie"
        property string label: ""
        LinearGradient {
            anchors.fill: parent
            start: Qt.point(0, 0)
            end: Qt.point(width, height)
            gradient: Gradient {
                GradientStop { position: 0.0; color: stage.skin.surfaceRaised }
                GradientStop { position: 0.5; color: stage._withAlpha(stage.skin.accent, 0.22) }
                GradientStop { position: 1.0; color: stage.skin.surface }
            }
        }
        Column {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 6
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: parent.parent.icon
                font.family: "Material Icons"
                font.pixelSize: 32
                color: stage.skin.textSecondary
            }
            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: parent.parent.label
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                color: stage.skin.textPrimary
                font.family: stage.skin.bodyFont
                font.pixelSize: 13
            }
        }
    }

    // A rounded picture over a raised surface, the placeholder when it has none or fails.
    component Poster: Item {
        id: poster
        property string source: ""
        property size decode: Qt.size(260, 390)
        property string icon: "movie"
        property string label: ""
        Rectangle {
            id: posterMask
            anchors.fill: parent
            radius: 16
            color: stage.skin.surfaceRaised
        }
        Image {
            id: posterImage
            anchors.fill: parent
            source: poster.source
            sourceSize: poster.decode
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: posterImage
            maskSource: posterMask
            visible: posterImage.status === Image.Ready
        }
        ArtPlaceholder {
            anchors.fill: parent
            visible: poster.source === "" || posterImage.status === Image.Error
            icon: poster.icon
            label: poster.label
            layer.enabled: true
            layer.effect: OpacityMask { maskSource: posterMask }
        }
    }

    // The 16:9 artwork at the right of the preview: the first source, else the second, else the
    // placeholder.
    component Artwork: Item {
        id: artwork
        property real rightWidth: 400
        property string source: ""
        property string secondSource: ""
        property string icon: "movie"
        property string label: ""
        readonly property real boxHeight: Math.max(140, Math.min(stage.previewHeight, 260))
        readonly property string shown: first.status === Image.Error && secondSource !== "" ? secondSource : source
        width: Math.min(440, rightWidth, boxHeight * 16 / 9)
        height: width * 9 / 16
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 10
            anchors.bottomMargin: -10
            radius: 16
            color: "black"
            opacity: stage.dark ? 0.5 : 0.2
        }
        Poster {
            anchors.fill: parent
            source: artwork.shown
            decode: Qt.size(800, 450)
            icon: artwork.icon
            label: artwork.label
        }
        Image {
            id: first
            visible: false
            source: artwork.source
            sourceSize: Qt.size(800, 450)
            asynchronous: true
        }
    }

    component StageButton: TvFocusable {
        id: button
        property string icon: ""
        property string text: ""
        property bool filled: false
        property bool frosted: false
        width: buttonRow.implicitWidth + 32
        height: 44
        radius: stage.skin.controlRadius
        Accessible.name: text
        // The software renderer draws no shader effects: there the blur would cost without showing.
        Loader {
            anchors.fill: parent
            active: button.frosted && GraphicsInfo.api !== GraphicsInfo.Software
            sourceComponent: BackdropBlur { radius: button.radius }
        }
        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: button.filled ? stage.skin.accent
                 : button.frosted ? stage._withAlpha(stage.dark ? "white" : "black", 0.12)
                 : "transparent"
            border.width: button.filled ? 0 : 1
            border.color: stage._withAlpha(stage.skin.textPrimary, 0.25)
        }
        Row {
            id: buttonRow
            anchors.centerIn: parent
            spacing: 8
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.icon !== ""
                text: button.icon
                font.family: "Material Icons"
                font.pixelSize: 20
                color: button.filled ? stage.skin.onAccent : stage.skin.textPrimary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: button.filled ? stage.skin.onAccent : stage.skin.textPrimary
                font.family: stage.skin.bodyFont
                font.pixelSize: 15
                font.weight: Font.Bold
            }
        }
    }

    // The backdrop behind this item, blurred (sigma 10) in its rounded shape. The sampled area
    // reaches 2 sigma past the edges, so they blur with what lies beyond them.
    component BackdropBlur: Item {
        id: blur
        objectName: "ambient_backdrop_blur"
        property real radius: 0
        readonly property real pad: 20
        // The padded area on the backdrop (which fills the stage), focus scale included; reading
        // each ancestor's place and scale keeps it current.
        readonly property rect sampled: {
            for (let p = blur; p && p !== stage; p = p.parent) { p.x; p.y; p.width; p.height; p.scale }
            return blur.mapToItem(stage, -pad, -pad, width + 2 * pad, height + 2 * pad)
        }
        Item {
            id: frost
            x: -blur.pad
            y: -blur.pad
            width: blur.width + 2 * blur.pad
            height: blur.height + 2 * blur.pad
            visible: false
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                sourceItem: backdrop
                sourceRect: blur.sampled
                live: true
                // Half resolution: the blur leaves nothing finer anyway.
                textureSize: Qt.size(Math.max(1, frost.width / 2), Math.max(1, frost.height / 2))
                visible: false
            }
            GaussianBlur {
                anchors.fill: parent
                source: behind
                radius: 20
                samples: 41
                deviation: 10
            }
        }
        Item {
            id: shape
            anchors.fill: frost
            visible: false
            Rectangle {
                x: blur.pad
                y: blur.pad
                width: blur.width
                height: blur.height
                radius: blur.radius
            }
        }
        OpacityMask {
            anchors.fill: frost
            source: frost
            maskSource: shape
        }
    }
}
