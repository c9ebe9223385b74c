import QtQuick
import QtTest
import App

// The touch player over scripted sources and controllers (`mobilePlayer`, main.cpp): taps, the
// fling, the options sheet's sections and rows, a switch through it, and the error view.
Item {
    id: root
    width: 1280
    height: 720

    Component {
        id: screenComponent
        MobileVideoPlayerScreen { anchors.fill: parent }
    }

    TestCase {
        id: test
        name: "MobilePlayer"
        when: windowShown
        visible: true

        property Item screen: null
        property QtObject playerState: null

        function cleanup() {
            if (screen) {
                screen.playerState = null
                screen.destroy()
                screen = null
            }
            playerState = null
            mobilePlayer.close()
            // The window's snack bar outlives the screen.
            const host = findIn(root.Window.window.contentItem, "SnackBarHost")
            if (host) host.bar.visible = false
        }

        function open(options) {
            playerState = mobilePlayer.open(options)
            screen = screenComponent.createObject(root, { playerState: playerState })
            verify(screen)
            tryVerify(() => !playerState.isLoading || playerState.errorMessage.length > 0, 30000, "the start ends")
            return screen
        }

        function find(name) { return findIn(screen, name) }
        function findIn(item, name) {
            if (item.objectName === name) return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findIn(item.children[i], name)
                if (found) return found
            }
            return null
        }
        // Visible with every ancestor visible and not faded out.
        function shown(name) {
            const item = find(name)
            if (!item || !item.visible) return false
            for (let p = item; p; p = p.parent)
                if (p.opacity <= 0) return false
            return true
        }
        function tap(name) {
            const item = find(name)
            verify(item, name)
            mouseClick(item)
        }
        function rowLabels() {
            return playerState.sheetRows.map(row => row.key.length > 0 ? row.key : row.kind + ":" + row.label)
        }
        function screenshot(name) {
            wait(300)  // fades end
            mobilePlayer.screenshot(root, name)
        }

        function test_tapShowsTheControlsAndThenPlaysOrPauses() {
            open({ mediaType: "tv", sources: 2 })
            verify(mobilePlayer.playing())
            tryVerify(() => shown("mobile_player_controls"), 30000)
            mobilePlayer.advanceClock(4000)
            tryVerify(() => !shown("mobile_player_controls"), 30000, "the controls hide after 4 s of playing")

            const surface = find("mobile_player_surface")
            mouseClick(surface, 300, 300)
            tryVerify(() => shown("mobile_player_controls"), 30000)
            verify(mobilePlayer.playing(), "the first tap only shows the controls")
            mobilePlayer.moveTo(83000)
            screenshot("mobile-controls")

            mouseClick(surface, 300, 300)
            verify(!mobilePlayer.playing(), "a tap with the controls shown pauses")
            mobilePlayer.advanceClock(4000)
            verify(shown("mobile_player_controls"), "paused: the controls stay")
            tap("mobile_player_play")
            verify(mobilePlayer.playing())
        }

        function test_fling_data() {
            return [
                { tag: "up", dx: 0, dy: -300, delay: 5, opens: true },
                { tag: "up and sideways", dx: 300, dy: -300, delay: 5, opens: false },
                { tag: "slowly up", dx: 0, dy: -90, delay: 200, opens: false },
                { tag: "down", dx: 0, dy: 300, delay: 5, opens: false }
            ]
        }

        function test_fling(data) {
            open({ mediaType: "tv", sources: 2 })
            const surface = find("mobile_player_surface")
            // The events' timestamps advance by the delays, and the velocity comes from them.
            const x = 640, y = data.dy < 0 ? 600 : 100
            mousePress(surface, x, y)
            for (let i = 1; i <= 3; ++i)
                mouseMove(surface, x + data.dx * i / 3, y + data.dy * i / 3, data.delay, Qt.LeftButton)
            mouseRelease(surface, x + data.dx, y + data.dy)
            compare(shown("mobile_player_hud_sheet"), data.opens)
            compare(mobilePlayer.playing(), !data.opens, "opening pauses")
            if (data.opens) {
                compare(playerState.sheetSection, "subtitles")
                verify(shown("mobile_player_controls"))
            }
        }

        function test_theSheetListsEachSectionAndItsChoicesApply() {
            open({ mediaType: "tv", sources: 2, episodes: 24, episodeIndex: 15, tracks: true })
            tryVerify(() => playerState.sheetTabs !== undefined, 30000)
            tap("mobile_player_options")
            verify(shown("mobile_player_hud_sheet"))
            verify(!mobilePlayer.playing())
            compare(playerState.sheetTabs.map(t => t.name), ["subtitles", "server", "resolution", "episodes"])

            // Subtitles: the automatic pick (English) is marked, the delay row shows.
            tryVerify(() => shown("mobile_player_delay_row"), 30000, "a subtitle was picked after the start")
            compare(rowLabels(), ["mobile_hud_subtitles_off", "language:English (2)", "language:French (1)",
                                  "language:Spanish (1)"])
            verify(playerState.sheetRows[1].marked)
            verify(!find("mobile_player_delay_reset").enabled, "no delay to reset")
            tap("mobile_player_delay_later")
            tap("mobile_player_delay_later")
            compare(playerState.delayText, "+1.0s")
            verify(find("mobile_player_delay_reset").enabled)
            screenshot("mobile-sheet-subtitles")
            tap("mobile_player_delay_reset")
            compare(playerState.delayText, "0.0s")

            const search = find("mobile_player_sheet_search")
            mouseClick(search)
            keyClick(Qt.Key_S)
            keyClick(Qt.Key_P)
            compare(rowLabels(), ["mobile_hud_subtitles_off", "language:Spanish (1)"])
            tap("mobile_hud_row_1")
            compare(rowLabels(), ["allLanguages:All Languages", "track:Spanish"])
            tap("mobile_hud_row_1")
            verify(!shown("mobile_player_hud_sheet"), "a subtitle choice closes the sheet")
            verify(mobilePlayer.playing(), "and plays again")

            // Episodes: the list opens on the one playing, which carries the badge.
            tap("mobile_player_options")
            tap("mobile_hud_tab_episodes")
            compare(playerState.sheetSection, "episodes")
            compare(playerState.sheetRows[15].badge, "PLAYING")
            compare(playerState.sheetRows[2].label, "Episode 3", "a blank name")
            const list = find("mobile_player_sheet_rows")
            const current = find("mobile_hud_episode_15")
            verify(current && list.contentY > 0, "scrolled")
            verify(current.y >= list.contentY && current.y + current.height <= list.contentY + list.height,
                   "the episode playing is in view")
            screenshot("mobile-sheet-episodes")

            // Servers: AUTO first, the current source marked; another source restarts on it.
            tap("mobile_hud_tab_server")
            compare(rowLabels(), ["mobile_hud_server_auto", "mobile_hud_server_0", "mobile_hud_server_1"])
            verify(playerState.sheetRows[1].marked)
            const made = mobilePlayer.controllersMade()
            tap("mobile_hud_server_1")
            verify(!shown("mobile_player_hud_sheet"))
            tryVerify(() => mobilePlayer.controllersMade() > made && mobilePlayer.playing(), 30000)
            verify(mobilePlayer.playingUrl().endsWith("/1.mp4"), mobilePlayer.playingUrl())

            // The close button leaves the video paused.
            tap("mobile_player_options")
            tap("mobile_hud_tab_server")
            verify(playerState.sheetRows[2].marked, "the new source is the current one")
            tap("mobile_player_sheet_close")
            verify(!shown("mobile_player_hud_sheet"))
            verify(!mobilePlayer.playing())

            // In Vietnamese.
            playerState.locale = "vi"
            tap("mobile_player_options")
            tap("mobile_hud_tab_server")
            compare(playerState.sheetTabs.map(t => t.label), ["Phụ đề", "Máy chủ", "Chất lượng", "Các tập"])
            compare(playerState.sheetRows[0].label, "TỰ ĐỘNG")
            compare(playerState.sheetRows[0].detail, "Nhanh nhất (tự động phát hiện)")
            screenshot("mobile-sheet-servers-vi")
        }

        function test_aDegradedWinnerIsAnnouncedInTheSlowConnectionSnackBar() {
            open({ mediaType: "movie", sources: 2, degraded: true })
            verify(mobilePlayer.playingUrl().endsWith("/1.mp4"), mobilePlayer.playingUrl())
            compare(mobilePlayer.snackBars(), ["Slow connection - playing the best available stream"])
            const host = findIn(root.Window.window.contentItem, "SnackBarHost")
            verify(host && host.shown)
            compare(host.text, "Slow connection - playing the best available stream")
            compare(host.bar.color, Qt.rgba(0x09 / 255, 0x0A / 255, 0x0E / 255, 0xEB / 255))
            compare(host.bar.radius, AppTheme.skin.cardRadius)
            compare(host.textColor, Qt.color("#F8FAFC"))
            screenshot("mobile-slow-connection")
        }

        function test_aFailureWhilePlayingFallsBackRetriesThenOffersRetry() {
            open({ mediaType: "tv", sources: 2 })
            mobilePlayer.moveTo(83000)
            let made = mobilePlayer.controllersMade()
            mobilePlayer.failPlayback()
            tryVerify(() => mobilePlayer.controllersMade() > made && mobilePlayer.playing(), 30000, "the next source")
            verify(mobilePlayer.playingUrl().endsWith("/1.mp4"), mobilePlayer.playingUrl())
            verify(mobilePlayer.calls().includes("seek 83000"), "at the position it failed at")
            made = mobilePlayer.controllersMade()
            mobilePlayer.failPlayback()
            tryVerify(() => mobilePlayer.controllersMade() > made && mobilePlayer.playing(), 30000, "the same source again")
            mobilePlayer.failPlayback()
            tryVerify(() => shown("mobile_player_error"), 30000)
            compare(playerState.errorMessage, "Playback failed. Tap Retry to reconnect.")
            screenshot("mobile-runtime-error")
            made = mobilePlayer.controllersMade()
            tap("mobile_player_retry")
            tryVerify(() => mobilePlayer.controllersMade() > made && mobilePlayer.playing(), 30000, "the retry plays")
            compare(mobilePlayer.calls().filter(c => c === "seek 83000").length, 3, "every restart resumes at 83 s")
        }

        function test_theErrorViewRetries() {
            open({ mediaType: "movie", sources: 2, failing: true })
            tryVerify(() => shown("mobile_player_error"), 30000)
            compare(playerState.errorMessage, "Video playback failed. Try again.")
            tryVerify(() => !shown("mobile_player_play"), 30000, "no play button over the error")
            verify(shown("mobile_player_back"), "the way out stays")
            screenshot("mobile-error")
            mobilePlayer.heal()
            tap("mobile_player_retry")
            tryVerify(() => mobilePlayer.playing(), 30000, "the retry plays")
            verify(!shown("mobile_player_error"))
        }
    }
}
