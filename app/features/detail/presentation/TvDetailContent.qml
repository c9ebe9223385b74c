import QtQuick
import QtQuick.Controls
import App

// What the title page shows: loading, the error view, or the hero, body, seasons and rows.
FocusScope {
    id: screen
    objectName: "detail_content"

    required property Item page
    required property var item
    readonly property var skin: AppTheme.skin
    readonly property var view: detail.view
    readonly property var texts: detail.texts
    readonly property bool narrow: width < 720
    readonly property real inset: narrow ? 20 : 64
    readonly property bool classicDark: skin.preset === 0 && skin.dark
    property Item launchedFrom: null
    readonly property Item heroItem: hero

    focus: true

    TvDetailState {
        id: detail
        item: screen.item
        locale: AppTheme.locale
        onPlayerRequested: request => {
            const navigator = Routes.navigatorOf(screen)
            if (!navigator) {
                detail.playerClosed()
                return
            }
            screen.launchedFrom = Routes.activeFocusItem(screen)
            const self = screen
            navigator.pushPage(request.page, request.properties).then(() => {
                if (!self || !self.visible) return
                if (self.launchedFrom) self.launchedFrom.forceActiveFocus()
                detail.playerClosed()
            })
        }
    }

    Component.onCompleted: {
        detail.open(screen)
        Routes.afterFrames(screen, 1, () => detail.recordHistory())
    }

    function fade(c, alpha) {
        const k = Qt.darker(c, 1.0)
        return Qt.rgba(k.r, k.g, k.b, alpha)
    }
    function close() {
        const navigator = Routes.navigatorOf(screen)
        if (navigator) navigator.popPage(null)
    }
    function openPerson(member) {
        const navigator = Routes.navigatorOf(screen)
        if (navigator)
            navigator.pushPage(detail.screenComponent("TvPersonScreen"), { personId: member.id, name: member.name, profileUrl: member.profileUrl,
                                               keptWhileCovered: false })
    }
    function openRelated(related) {
        const navigator = Routes.navigatorOf(screen)
        if (navigator) navigator.pushPage(detail.screenComponent("TvDetailScreen"), { item: related, keptWhileCovered: false })
    }
    function replaceWith(recommended) {
        const navigator = Routes.navigatorOf(screen)
        if (navigator) navigator.replace(screen.page, detail.screenComponent("TvDetailScreen"), { item: recommended })
    }
    // The AniList entry editor, awaited; the button keeps the focus when it closes.
    function showTvAnilistEntryDialog(totalEpisodes, withExisting) {
        const navigator = Routes.navigatorOf(screen)
        if (!navigator) return Promise.resolve(null)
        return navigator.showDialog(anilistEntryDialog, { item: detail.view.shownItem, totalEpisodes: totalEpisodes,
                                                          withExisting: withExisting })
    }
    Component { id: anilistEntryDialog; TvAnilistEntryDialog {} }
    function openAnilist() {
        const navigator = Routes.navigatorOf(screen)
        if (navigator) navigator.pushPage(detail.screenComponent("TvAnilistLinkScreen"), {})
    }


    Spinner {
        anchors.centerIn: parent
        visible: detail.status === "loading"
        running: visible
        size: 48
        color: screen.skin.accent
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 640)
        spacing: 20
        visible: detail.status === "error"
        AppText {
            objectName: "detail_error"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.texts.failed + "\n" + detail.errorText
            wrapMode: Text.Wrap
            font.family: screen.skin.bodyFont
            font.pixelSize: 18
            color: screen.skin.textPrimary
        }
        DetailButton {
            id: goBack
            objectName: "detail_go_back"
            anchors.horizontalCenter: parent.horizontalCenter
            label: screen.texts.goBack
            icon: "arrow_back"
            action: screen.close
        }
    }

    Flickable {
        id: scroller
        objectName: "detail_scroller"
        anchors.fill: parent
        visible: detail.status === "ready"
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: scroller.width

            // Hero.
            Item {
                id: hero
                width: parent.width
                height: 480
                Rectangle { anchors.fill: parent; color: screen.skin.surface }
                Image {
                    anchors.fill: parent
                    source: screen.view.backdropUrl || ""
                    sourceSize.width: 1280
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    visible: status === Image.Ready
                }
                Rectangle {
                    anchors.fill: parent
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: screen.fade(screen.skin.background, 0.9) }
                        GradientStop { position: 0.35; color: screen.fade(screen.skin.background, 0.6) }
                        GradientStop { position: 0.8; color: "transparent" }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "transparent" }
                        GradientStop { position: 0.6; color: screen.fade(screen.skin.background, 0.5) }
                        GradientStop { position: 1.0; color: screen.skin.background }
                    }
                }
                TvFocusable {
                    objectName: "detail_back"
                    x: 48
                    y: 28
                    width: 48
                    height: 48
                    radius: 24
                    action: screen.close
                    Rectangle {
                        anchors.fill: parent
                        radius: 24
                        color: Qt.rgba(0, 0, 0, 0.55)
                        AppText {
                            anchors.centerIn: parent
                            text: "arrow_back"
                            font.family: "Material Icons"
                            font.pixelSize: 26
                            color: "white"
                        }
                    }
                }
                Column {
                    id: titleBlock
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: screen.narrow ? 20 : 64
                    anchors.bottomMargin: screen.narrow ? 20 : 30
                    width: hero.width - anchors.leftMargin - (screen.narrow ? 20 : screen.width * 0.35)
                    spacing: 12
                    AppText {
                        objectName: "detail_title"
                        width: parent.width
                        text: screen.view.title || ""
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.family: screen.skin.displayFont
                        font.weight: Font.Black
                        font.pixelSize: screen.narrow ? 26 : 36
                        color: screen.skin.textPrimary
                        style: screen.skin.dark ? Text.Raised : Text.Normal
                        styleColor: Qt.rgba(0, 0, 0, 0.45)
                    }
                    AppText {
                        width: parent.width
                        visible: text !== ""
                        text: screen.view.tagline ? "\u201C" + screen.view.tagline + "\u201D" : ""
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.italic: true
                        font.pixelSize: 16
                        color: screen.skin.textSecondary
                    }
                    Flow {
                        objectName: "detail_facts"
                        width: parent.width
                        spacing: 12
                        Repeater {
                            model: screen.view.facts || []
                            AppText {
                                required property var modelData
                                text: modelData.text
                                Accessible.name: modelData.spoken
                                font.family: screen.skin.bodyFont
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: screen.skin.textSecondary
                            }
                        }
                    }
                    Flow {
                        id: buttons
                        objectName: "detail_buttons"
                        width: parent.width
                        spacing: screen.narrow ? 12 : 16
                        DetailButton {
                            objectName: "detail_play"
                            visible: (screen.view.playLabel || "") !== ""
                            primary: true
                            icon: "play_arrow"
                            label: screen.view.playLabel || ""
                            action: () => detail.play()
                        }
                        DetailButton {
                            objectName: "detail_source"
                            visible: (screen.view.sourceLabel || "") !== ""
                            icon: "dns"
                            trailingIcon: "swap_horiz"
                            label: screen.view.sourceLabel || ""
                            action: () => detail.stepSource()
                        }
                        DetailButton {
                            objectName: "detail_audio"
                            visible: (screen.view.audioLabel || "") !== ""
                            icon: "translate"
                            label: screen.view.audioLabel || ""
                            action: () => detail.toggleAudio()
                        }
                        DetailButton {
                            objectName: "detail_trailer"
                            visible: !!screen.view.trailer
                            icon: "play_circle"
                            label: screen.texts.playTrailer
                            fill: screen.classicDark ? "white" : screen.skin.surfaceRaised
                            textColor: screen.classicDark ? "black" : screen.skin.textPrimary
                            bordered: !screen.classicDark
                            action: () => TrailerProviders.play(screen, screen.view.title, screen.view.trailer)
                        }
                        DetailButton {
                            objectName: "detail_my_list"
                            icon: screen.view.inMyList ? "check" : "add"
                            iconColor: screen.view.inMyList ? screen.skin.accent : undefined
                            label: screen.view.myListLabel || ""
                            action: () => detail.toggleMyList()
                        }
                        DetailButton {
                            objectName: "detail_anilist"
                            readonly property string kind: screen.view.anilistKind || ""
                            visible: (screen.view.anilistLabel || "") !== ""
                            icon: kind === "entry" ? "playlist_add_check" : kind === "add" ? "playlist_add" : "link"
                            iconColor: kind === "entry" ? screen.skin.accent : undefined
                            label: screen.view.anilistLabel || ""
                            action: () => {
                                if (kind === "connect") screen.openAnilist()
                                else screen.showTvAnilistEntryDialog(detail.view.episodeCount, kind === "entry")
                            }
                        }
                    }
                }
            }

            // Synopsis and facts.
            Grid {
                id: bodyGrid
                x: screen.inset
                width: parent.width - 2 * screen.inset
                columns: screen.narrow ? 1 : 2
                columnSpacing: 48
                rowSpacing: 20
                topPadding: 8
                bottomPadding: 32
                readonly property real unit: (width - 48) / 10
                Column {
                    width: screen.narrow ? bodyGrid.width : bodyGrid.unit * 6
                    spacing: 10
                    Heading { text: screen.texts.synopsis }
                    AppText {
                        objectName: "detail_overview"
                        width: parent.width
                        text: screen.view.overview ? screen.view.overview : screen.texts.noSynopsis
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 16
                        lineHeight: 1.35
                        color: screen.skin.textSecondary
                    }
                }
                Column {
                    width: screen.narrow ? bodyGrid.width : bodyGrid.unit * 4
                    spacing: 6
                    AppText {
                        visible: (screen.view.starring || "") !== ""
                        text: screen.texts.starring
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 13
                        color: screen.skin.textMuted
                    }
                    AppText {
                        width: parent.width
                        visible: (screen.view.starring || "") !== ""
                        text: screen.view.starring || ""
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 15
                        color: screen.skin.textPrimary
                        bottomPadding: 10
                    }
                    AppText {
                        visible: (screen.view.genres || "") !== ""
                        text: screen.texts.genres
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 13
                        color: screen.skin.textMuted
                    }
                    AppText {
                        width: parent.width
                        visible: (screen.view.genres || "") !== ""
                        text: screen.view.genres || ""
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 15
                        color: screen.skin.textPrimary
                    }
                }
            }

            Loader {
                id: seasons
                width: parent.width
                active: !!screen.view.showSeasons
                sourceComponent: TvSeasonsEpisodesSection {
                    width: seasons.width
                    detailState: detail
                }
            }

            // Cast & Crew.
            TvDetailRow {
                inset: screen.inset
                objectName: "detail_cast_row"
                title: screen.texts.cast
                rowHeight: 156
                model: screen.view.cast || []
                delegate: TvFocusable {
                    required property var modelData
                    width: 84
                    height: 150
                    radius: 8
                    action: () => screen.openPerson(modelData)
                    Accessible.name: modelData.name
                    Column {
                        width: parent.width
                        spacing: 6
                        RoundPhoto {
                            anchors.horizontalCenter: parent.horizontalCenter
                            source: modelData.profileUrl
                            fallbackIcon: "person"
                        }
                        // The texts keep clear of the focus ring drawn over the card's edge.
                        AppText {
                            x: 5
                            width: parent.width - 10
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.name
                            elide: Text.ElideRight
                            font.family: screen.skin.bodyFont
                            font.pixelSize: 13
                            color: screen.skin.textPrimary
                        }
                        AppText {
                            x: 5
                            width: parent.width - 10
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.character
                            elide: Text.ElideRight
                            font.family: screen.skin.bodyFont
                            font.pixelSize: 12
                            color: screen.skin.textMuted
                        }
                    }
                }
            }

            // Related Anime.
            TvDetailRow {
                inset: screen.inset
                title: screen.texts.related
                rowHeight: 250
                model: screen.view.relations || []
                delegate: TvFocusable {
                    required property var modelData
                    width: 132
                    height: 240
                    radius: screen.skin.cardRadius
                    action: () => screen.openRelated(modelData.item)
                    Accessible.name: modelData.title
                    Column {
                        width: parent.width
                        spacing: 6
                        Rectangle {
                            width: parent.width
                            height: 176
                            radius: screen.skin.cardRadius
                            color: screen.skin.surfaceRaised
                            clip: true
                            AppText {
                                anchors.centerIn: parent
                                text: "movie"
                                font.family: "Material Icons"
                                font.pixelSize: 36
                                color: screen.skin.textMuted
                            }
                            Image {
                                anchors.fill: parent
                                source: modelData.posterUrl
                                sourceSize.width: 300
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                visible: status === Image.Ready
                            }
                            Rectangle {
                                x: 6
                                y: 6
                                width: relationLabel.implicitWidth + 12
                                height: 20
                                radius: 4
                                color: Qt.rgba(0, 0, 0, 0.72)
                                AppText {
                                    id: relationLabel
                                    anchors.centerIn: parent
                                    text: modelData.label
                                    font.family: screen.skin.bodyFont
                                    font.pixelSize: 11
                                    font.weight: Font.Bold
                                    color: "white"
                                }
                            }
                        }
                        AppText {
                            width: parent.width
                            text: modelData.title
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.family: screen.skin.bodyFont
                            font.pixelSize: 13
                            color: screen.skin.textPrimary
                        }
                    }
                }
            }

            // Characters & Voice Actors (not focusable).
            TvDetailRow {
                inset: screen.inset
                title: screen.texts.characters
                rowHeight: 156
                model: screen.view.characters || []
                delegate: Column {
                    required property var modelData
                    width: 84
                    spacing: 6
                    RoundPhoto {
                        anchors.horizontalCenter: parent.horizontalCenter
                        source: modelData.imageUrl
                        fallbackIcon: "person"
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.name
                        elide: Text.ElideRight
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 13
                        color: screen.skin.textPrimary
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.voiceActor
                        elide: Text.ElideRight
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 12
                        color: screen.skin.textMuted
                    }
                }
            }

            // More Like This.
            TvDetailRow {
                inset: screen.inset
                objectName: "detail_more_like_this"
                title: screen.texts.moreLikeThis
                rowHeight: 250
                model: screen.view.recommendations || []
                delegate: TvMovieCard {
                    required property var modelData
                    width: 150
                    height: 225
                    item: modelData
                    titleMaxLines: 1
                    showMediaTypeBadge: false
                    action: () => screen.replaceWith(modelData)
                }
            }

            Item { width: 1; height: 48 }
        }
    }

    // Once the page shows its content (or its error), its first shown button takes the focus:
    // Play when there is one, else the next (an unreleased title has no Play), or Go Back. Never
    // from a control of the page the user is already on.
    readonly property Item firstButton: {
        if (detail.status === "error") return goBack.visible ? goBack : null
        if (detail.status !== "ready") return null
        for (let i = 0; i < buttons.children.length; ++i)
            if (buttons.children[i].visible && buttons.children[i].activeFocusOnTab) return buttons.children[i]
        return null
    }
    property bool _firstFocusTaken: false
    onFirstButtonChanged: if (firstButton && !_firstFocusTaken) {
        _firstFocusTaken = true
        let focused = Routes.activeFocusItem(screen)
        while (focused && !focused.activeFocusOnTab) focused = focused.parent
        if (!focused || !TvFocus.isWithin(focused, screen)) firstButton.forceActiveFocus()
    }

    component Heading: AppText {
        font.family: screen.skin.displayFont
        font.pixelSize: 22
        font.weight: Font.Bold
        color: screen.skin.textPrimary
    }

    component RoundPhoto: RoundedClip {
        id: roundPhoto
        property alias source: photo.source
        property string fallbackIcon: "person"
        width: 72
        height: 72
        radius: 36
        Rectangle { anchors.fill: parent; color: AppTheme.skin.surfaceRaised }
        AppText {
            anchors.centerIn: parent
            visible: photo.status !== Image.Ready
            text: roundPhoto.fallbackIcon
            font.family: "Material Icons"
            font.pixelSize: 34
            color: AppTheme.skin.textMuted
        }
        Image {
            id: photo
            anchors.fill: parent
            sourceSize.width: 150
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: status === Image.Ready
        }
    }

    // The hero's buttons bring the whole hero into view, not only themselves: the page stays at
    // its top with the Back button on screen.
    component DetailButton: TvFocusable {
        id: button
        revealItem: screen.heroItem
        property string label: ""
        property string icon: ""
        property string trailingIcon: ""
        property bool primary: false
        property var fill: undefined
        property var textColor: undefined
        property var iconColor: undefined
        property bool bordered: false
        readonly property color _fill: fill !== undefined ? fill : (primary ? screen.skin.accent : screen.skin.surfaceRaised)
        readonly property color _text: textColor !== undefined ? textColor : (primary ? screen.skin.onAccent : screen.skin.textPrimary)
        width: buttonRow.implicitWidth + 36
        height: 48
        radius: Math.max(4, screen.skin.controlRadius)
        Accessible.name: label
        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: button._fill
            border.width: button.bordered ? 1 : 0
            border.color: screen.skin.divider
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
                font.pixelSize: 22
                color: button.iconColor !== undefined ? button.iconColor : button._text
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                font.family: screen.skin.bodyFont
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: button._text
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.trailingIcon !== ""
                text: button.trailingIcon
                font.family: "Material Icons"
                font.pixelSize: 20
                color: button._text
            }
        }
    }
}
