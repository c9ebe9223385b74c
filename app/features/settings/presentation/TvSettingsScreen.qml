import QtQuick
import App

// The settings hub: a header and one scrolling list of cards in five sections (account and
// sync, appearance, playback and integration, updates, community and share). Settings change
// through SettingsProvider's setters; account, sync and AniList actions and the app's version
// come from TvSettings; updates are checked with AppUpdaterProvider.
//
// Focus: the account card takes it when the page first gets it; up and down move between the
// shown cards in list order (the theme row's previews counting as one stop, entered at the
// current theme's preview); left hands focus back to the navigation except inside the theme
// row. The page itself never pops: the shell turns back into a return to the navigation.
FocusScope {
    id: screen

    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property string locale: AppTheme.locale
    readonly property var t: TvSettings.texts(locale)

    property string _appVersionLabel: ""
    property bool _isCheckingForUpdate: false
    property bool _focusedOnce: false

    readonly property string appVersionLabel: _appVersionLabel
    readonly property bool isCheckingForUpdate: _isCheckingForUpdate
    readonly property Item snackBar: snack
    readonly property Item list: flick
    readonly property Item themeGallery: themeCard

    // Cards by name, for focus and tests.
    readonly property var cards: ({
        guest: guestCard, account: accountCard, signOut: signOutCard,
        anilistConnect: anilistConnectCard, anilistSync: anilistSyncCard, anilistDisconnect: anilistDisconnectCard,
        autoScrobble: scrobbleCard, navigationLayout: navLayoutCard, darkMode: darkModeCard, language: languageCard,
        subtitles: subtitlesCard, autoNext: autoNextCard, aniSkip: aniSkipCard, introDb: introDbCard,
        preferredServer: serverCard, preferredQuality: qualityCard, autoSelectFastest: fastestCard,
        selectionSpeed: speedCard, animeAudio: animeAudioCard, currentVersion: versionCard,
        autoCheckUpdates: autoCheckCard, checkForUpdates: checkCard, share: shareCard, community: communityCard
    })

    // A template's {key} replaced by a value taken as it is (names may hold "$").
    function fill(template, key, value) { return String(template).split(key).join(String(value)) }
    function _navigator() { return Routes.navigatorOf(screen) }
    function _back() { if (returnToSidebar) returnToSidebar() }

    Component.onCompleted: _loadPackageInfo()

    // ---- focus -------------------------------------------------------------------------

    // The focus stops in list order; the theme gallery stands for its row of previews.
    function _stops() {
        return [guestCard, accountCard, signOutCard, anilistConnectCard, anilistSyncCard, anilistDisconnectCard,
                scrobbleCard, themeCard, navLayoutCard, darkModeCard, languageCard, subtitlesCard, autoNextCard,
                aniSkipCard, introDbCard, serverCard, qualityCard, fastestCard, speedCard, animeAudioCard,
                autoCheckCard, checkCard, shareCard, communityCard].filter(card => card.visible)
    }
    function _focusStop(stop) {
        if (stop === themeCard) themeCard.preview(SettingsProvider.uiTheme).forceActiveFocus()
        else stop.forceActiveFocus()
    }
    function _currentStop() {
        const focused = Routes.activeFocusItem(screen)
        if (!focused) return -1
        const stops = _stops()
        for (let i = 0; i < stops.length; ++i)
            if (TvFocus.isWithin(focused, stops[i])) return i
        return -1
    }
    function _move(step) {
        const stops = _stops()
        const at = _currentStop()
        const next = at < 0 ? 0 : at + step
        if (next >= 0 && next < stops.length) _focusStop(stops[next])
    }
    function _focusAccountCard() { (TvSettings.isGuest ? guestCard : accountCard).forceActiveFocus() }

    onActiveFocusChanged: {
        if (!activeFocus || _focusedOnce) return
        _focusedOnce = true
        _focusAccountCard()
    }
    // A card that goes away while it holds focus (signing in or out, linking or unlinking
    // AniList) hands focus to the card shown in its place: a hidden item keeps active focus.
    function _cardHidden(card) {
        if (card.visible || !card.activeFocus) return
        Qt.callLater(() => {
            if ([guestCard, accountCard, signOutCard].indexOf(card) >= 0) _focusAccountCard()
            else (TvSettings.anilistLinked ? anilistSyncCard : anilistConnectCard).forceActiveFocus()
        })
    }

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Up: _move(-1); event.accepted = true; return
        case Qt.Key_Down: _move(1); event.accepted = true; return
        case Qt.Key_Left: case Qt.Key_Right: event.accepted = true; return
        }
    }
    PopGuard {
        canPop: false
        onPopRefused: screen._back()
    }

    // ---- actions -----------------------------------------------------------------------

    // _loadPackageInfo
    function _loadPackageInfo() {
        TvSettings.loadVersionLabel(screen, label => { screen._appVersionLabel = label })
    }

    function _pushPage(component) {
        const navigator = _navigator()
        if (navigator) navigator.pushPage(component)
    }

    function _showOptionDialog(properties, choose) {
        const navigator = _navigator()
        if (!navigator) return null
        return navigator.showDialog(optionDialog, properties).then(value => {
            if (value !== null && value !== undefined) choose(value)
        })
    }
    function _showSelectionSpeedDialog() {
        return _showOptionDialog({
            icon: "speed", title: t.selectionSpeed, description: t.selectionSpeedDescription, maxWidth: 520,
            options: [0, 1, 2].map(v => ({ value: v, label: TvSettings.selectionSpeedLabel(v, locale) })),
            current: SettingsProvider.streamSelectionSpeed
        }, value => SettingsProvider.setStreamSelectionSpeed(value))
    }
    function _showPreferredQualityDialog() {
        return _showOptionDialog({
            icon: "high_quality", title: t.preferredQuality, description: t.preferredQualityDescription, maxWidth: 520,
            options: [2160, 1080, 720, 480].map(v => ({ value: v, label: v + "p" })),
            current: SettingsProvider.preferredResolution
        }, value => SettingsProvider.setPreferredResolution(value))
    }
    function _showShareAppDialog() {
        const navigator = _navigator()
        return navigator ? navigator.showDialog(shareDialog, {}) : null
    }
    function _showCommunityDialog() {
        const navigator = _navigator()
        return navigator ? navigator.showDialog(communityDialog, {}) : null
    }

    // One check at a time; its answer is dropped when the page has gone.
    function _performManualUpdateCheck() {
        if (_isCheckingForUpdate) return
        _isCheckingForUpdate = true
        AppUpdaterProvider.checkForUpdate(true, result => {
            if (!Routes.isMounted(screen)) return
            try {
                screen._showCheckResult(result)
            } finally {
                screen._isCheckingForUpdate = false
            }
        })
    }
    function _showCheckResult(result) {
        if (result.status === "updateAvailable" && result.manifest) {
            updateDialog.show(screen, result.manifest)
        } else if (result.status === "upToDate") {
            snack.show({ text: t.upToDate, icon: "check_circle", iconColor: "#22c55e", background: skin.surface,
                         textColor: skin.textPrimary, durationMs: 3000 })
        } else if (result.status === "error") {
            snack.show({ text: result.error ? result.error : t.updateCheckFailed, icon: "error_outline",
                         iconColor: "#fecaca", background: "#7f1d1d", textColor: "#ffffff", durationMs: 4000 })
        }
    }

    UpdateDialog { id: updateDialog }
    Component { id: optionDialog; SettingsOptionDialog {} }
    Component { id: shareDialog; ShareAppDialog {} }
    Component { id: communityDialog; CommunityDialog {} }
    Component { id: authScreen; TvAuthScreen {} }
    Component { id: anilistLinkScreen; TvAnilistLinkScreen {} }

    // ---- page --------------------------------------------------------------------------

    Row {
        id: header
        x: 48; y: 32
        width: parent.width - 96
        height: 48
        spacing: 14
        AppText {
            id: headerIcon
            anchors.verticalCenter: parent.verticalCenter
            text: "settings"
            font.family: "Material Icons"
            font.pixelSize: 32
            color: screen.skin.accent
        }
        AppText {
            id: headerTitle
            anchors.verticalCenter: parent.verticalCenter
            text: screen.t.settings
            font.family: screen.skin.displayFont
            font.pixelSize: 32
            font.weight: Font.ExtraBold
            color: screen.skin.textPrimary
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(chipText.implicitWidth + 28, header.width - headerIcon.width - headerTitle.width - 2 * header.spacing)
            height: 32
            radius: 16
            color: screen.skin.surface
            border.width: 1
            border.color: screen.skin.divider
            AppText {
                id: chipText
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                verticalAlignment: Text.AlignVCenter
                text: [screen.t.accountSync, screen.t.appearance, screen.t.playbackIntegration, screen.t.updates]
                      .join(screen.t.separator)
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: screen.skin.bodyFont
                font.pixelSize: 13
                color: screen.skin.textSecondary
            }
        }
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: width
        contentHeight: cardsColumn.height + 64
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: cardsColumn
            x: 48; y: 8
            width: flick.width - 96
            spacing: 10

            // Account & Sync
            SettingsSectionHeader { text: screen.t.accountSync }
            SettingsActionCard {
                id: guestCard
                onVisibleChanged: screen._cardHidden(this)
                visible: TvSettings.isGuest
                icon: "person_outline"
                title: screen.t.guest
                description: screen.t.guestDescription
                statusText: screen.t.signIn
                accentBar: true
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._pushPage(authScreen)
            }
            SettingsActionCard {
                id: accountCard
                onVisibleChanged: screen._cardHidden(this)
                visible: !TvSettings.isGuest
                icon: "person"
                title: TvSettings.accountTitle
                description: TvSettings.lastSyncedTime.length > 0
                             ? screen.fill(screen.t.lastSynced, "{time}", TvSettings.lastSyncedTime) : screen.t.notSyncedYet
                statusText: TvSettings.isSyncing ? screen.t.syncing : screen.t.syncNow
                isLoading: TvSettings.isSyncing
                accentBar: true
                returnToSidebar: screen.returnToSidebar
                activate: () => TvSettings.syncNow()
            }
            SettingsActionCard {
                id: signOutCard
                onVisibleChanged: screen._cardHidden(this)
                visible: !TvSettings.isGuest
                icon: "logout"
                title: screen.t.signOut
                description: TvSettings.userEmail
                statusText: screen.t.signOut
                destructive: true
                returnToSidebar: screen.returnToSidebar
                activate: () => TvSettings.signOut()
            }
            SettingsActionCard {
                id: anilistConnectCard
                onVisibleChanged: screen._cardHidden(this)
                visible: !TvSettings.anilistLinked
                icon: "auto_awesome"
                title: screen.t.anilist
                description: screen.t.anilistDescription
                statusText: screen.t.connectAnilist
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._pushPage(anilistLinkScreen)
            }
            SettingsActionCard {
                id: anilistSyncCard
                onVisibleChanged: screen._cardHidden(this)
                visible: TvSettings.anilistLinked
                icon: "auto_awesome"
                title: screen.fill(screen.t.connectedAs, "{name}", TvSettings.anilistViewerName)
                description: screen.t.anilist
                statusText: screen.t.syncAnilist
                isLoading: TvSettings.anilistRefreshing
                returnToSidebar: screen.returnToSidebar
                activate: () => TvSettings.refreshAnilist()
            }
            SettingsActionCard {
                id: anilistDisconnectCard
                onVisibleChanged: screen._cardHidden(this)
                visible: TvSettings.anilistLinked
                icon: "link_off"
                title: screen.t.disconnect
                description: screen.fill(screen.t.connectedAs, "{name}", TvSettings.anilistViewerName)
                statusText: screen.t.disconnect
                destructive: true
                returnToSidebar: screen.returnToSidebar
                activate: () => TvSettings.disconnectAnilist()
            }
            SettingsToggleCard {
                id: scrobbleCard
                icon: "playlist_add_check"
                title: screen.t.autoScrobble
                description: screen.t.anilistDescription
                checked: SettingsProvider.anilistAutoScrobble
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setAnilistAutoScrobble(!SettingsProvider.anilistAutoScrobble)
            }

            // Appearance
            SettingsSectionHeader { text: screen.t.appearance }
            SettingsThemeGalleryCard {
                id: themeCard
                title: screen.t.theme
                description: screen.t.themeDescription
                returnToSidebar: screen.returnToSidebar
            }
            SettingsToggleCard {
                id: navLayoutCard
                icon: "view_sidebar"
                title: screen.t.navigationLayout
                description: screen.t.navigationLayoutDescription
                checked: SettingsProvider.navLayoutMode !== 0
                statusText: TvSettings.navLayoutLabel(SettingsProvider.navLayoutMode, screen.locale)
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setNavLayoutMode(TvSettings.nextNavLayoutMode(SettingsProvider.navLayoutMode))
            }
            SettingsToggleCard {
                id: darkModeCard
                icon: SettingsProvider.isDarkMode ? "dark_mode" : "light_mode"
                title: screen.t.darkMode
                description: screen.t.darkModeDescription
                checked: SettingsProvider.isDarkMode
                statusText: checked ? screen.t.dark : screen.t.light
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setDarkMode(!SettingsProvider.isDarkMode)
            }
            SettingsToggleCard {
                id: languageCard
                icon: "language"
                title: screen.t.language
                description: screen.t.languageDescription
                checked: true
                statusText: TvSettings.localeBadge(SettingsProvider.localeCode)
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setLocaleCode(TvSettings.nextLocaleCode(SettingsProvider.localeCode))
            }

            // Playback & Integration
            SettingsSectionHeader { text: screen.t.playbackIntegration }
            SettingsToggleCard {
                id: subtitlesCard
                icon: "subtitles"
                title: screen.t.subtitles
                description: screen.t.subtitlesDescription
                checked: SettingsProvider.subtitlesEnabled
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setSubtitles(!SettingsProvider.subtitlesEnabled)
            }
            SettingsToggleCard {
                id: autoNextCard
                icon: "playlist_play"
                title: screen.t.autoNext
                description: screen.t.autoNextDescription
                checked: SettingsProvider.autoNextEnabled
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setAutoNext(!SettingsProvider.autoNextEnabled)
            }
            SettingsToggleCard {
                id: aniSkipCard
                icon: "animation"
                title: screen.t.aniSkip
                description: screen.t.aniSkipDescription
                checked: SettingsProvider.aniSkipEnabled
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setAniSkip(!SettingsProvider.aniSkipEnabled)
            }
            SettingsToggleCard {
                id: introDbCard
                icon: "movie_filter"
                title: screen.t.introDb
                description: screen.t.introDbDescription
                checked: SettingsProvider.introDbEnabled
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setIntroDb(!SettingsProvider.introDbEnabled)
            }
            SettingsToggleCard {
                id: serverCard
                readonly property string alias: TvSettings.serverAlias(SettingsProvider.preferredCorvaneServer)
                icon: "dns"
                title: screen.t.preferredServer
                checked: TvSettings.isServerSet(SettingsProvider.preferredCorvaneServer)
                description: checked ? screen.fill(screen.t.preferredServerSet, "{alias}", alias) : screen.t.preferredServerAuto
                statusText: checked ? alias : screen.t.autoUpper
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setPreferredCorvaneServer(null)
            }
            SettingsValueCard {
                id: qualityCard
                icon: "high_quality"
                title: screen.t.preferredQuality
                description: screen.t.preferredQualityDescription
                value: SettingsProvider.preferredResolution + "p"
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._showPreferredQualityDialog()
            }
            SettingsToggleCard {
                id: fastestCard
                icon: "speed"
                title: screen.t.autoSelectFastest
                description: screen.t.autoSelectFastestDescription
                checked: SettingsProvider.autoSelectFastestStream
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setAutoSelectFastestStream(!SettingsProvider.autoSelectFastestStream)
            }
            SettingsValueCard {
                id: speedCard
                icon: "speed"
                title: screen.t.selectionSpeed
                description: screen.t.selectionSpeedDescription
                value: TvSettings.selectionSpeedLabel(SettingsProvider.streamSelectionSpeed, screen.locale)
                isEnabled: SettingsProvider.autoSelectFastestStream
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._showSelectionSpeedDialog()
            }
            SettingsValueCard {
                id: animeAudioCard
                icon: "audiotrack"
                title: screen.t.animeAudio
                description: screen.t.animeAudioDescription
                value: TvSettings.animeAudioLabel(SettingsProvider.preferredAnimeAudio, screen.locale)
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setPreferredAnimeAudio(TvSettings.nextAnimeAudio(SettingsProvider.preferredAnimeAudio))
            }

            // Updates
            SettingsSectionHeader { text: screen.t.updates }
            SettingsInfoCard {
                id: versionCard
                icon: "info"
                title: screen.t.currentVersion
                value: screen._appVersionLabel.length > 0 ? screen._appVersionLabel : screen.t.loading
            }
            SettingsToggleCard {
                id: autoCheckCard
                icon: "sync"
                title: screen.t.autoCheckUpdates
                description: screen.t.autoCheckUpdatesDescription
                checked: SettingsProvider.autoCheckUpdates
                statusText: checked ? screen.t.on : screen.t.off
                returnToSidebar: screen.returnToSidebar
                activate: () => SettingsProvider.setAutoCheckUpdates(!SettingsProvider.autoCheckUpdates)
            }
            SettingsActionCard {
                id: checkCard
                icon: "system_update_alt"
                title: screen._isCheckingForUpdate ? screen.t.checkingForUpdates : screen.t.checkForUpdates
                description: screen.fill(screen.t.checkForUpdatesDescription, "{host}", TvSettings.updateHost)
                isLoading: screen._isCheckingForUpdate
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._performManualUpdateCheck()
            }

            // Community & Share
            SettingsSectionHeader { text: screen.t.communityShare }
            SettingsActionCard {
                id: shareCard
                icon: "qr_code"
                title: screen.t.shareApp
                description: screen.t.shareAppDescription
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._showShareAppDialog()
            }
            SettingsActionCard {
                id: communityCard
                icon: "forum"
                title: screen.t.community
                description: screen.t.communityDescription
                returnToSidebar: screen.returnToSidebar
                activate: () => screen._showCommunityDialog()
            }
        }
    }

    AppSnackBar { id: snack }
}
