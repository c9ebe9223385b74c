import QtQuick
import QtTest
import App

// The title page and the person page over the TMDB stand-in, driven by remote keys.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: stack
        Navigator {
            id: nav
            width: 1280
            height: 720
            focus: true
            initialItem: Item {}
        }
    }
    // A page stack whose player is a stand-in: a player push is recorded and stays open, with
    // focus left where it was, until the test closes it (closePlayer).
    Component {
        id: playerStack
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: Item {}
            property var playerPushes: []
            function pushPage(page, properties) {
                if (String(page).indexOf("TvVideoPlayerPage") >= 0)
                    return new Promise(resolve => { playerPushes = playerPushes.concat([{ properties: properties, close: resolve }]) })
                return new Promise(resolve => {
                    const item = push(page, properties || {})
                    if (!item) resolve(null)
                    else _pages.push({ item: item, resolve: resolve, result: null })
                })
            }
        }
    }
    Component { id: detailPage; TvDetailScreen {} }
    Component { id: personPage; TvPersonScreen {} }

    TestCase {
        name: "TitleDetail"
        when: windowShown
        visible: true

        property var nav: null

        function find(name) { return findChild(nav.currentItem, name) }
        function open(item, withStandInPlayer) {
            nav = createTemporaryObject(withStandInPlayer ? playerStack : stack, root)
            nav.forceActiveFocus()
            nav.pushPage(detailPage, { item: item })
            tryVerify(() => nav.depth === 2, 30000)
        }
        function ready() {
            tryVerify(() => find("detail_title") !== null && find("detail_scroller").visible, 30000)
        }
        function focused() { return nav.Window.activeFocusItem }
        function dialog() {
            tryVerify(() => nav._dialogs.length === 1 && nav._dialogs[0].popup.opened, 30000)
            return nav._dialogs[0].popup
        }
        // The stand-in player closes after playing `episodeIndex` of `season` last.
        function closePlayer(mediaId, season, episodeIndex) {
            standIns.setPlayedEpisode(mediaId, season, episodeIndex)
            nav.playerPushes[nav.playerPushes.length - 1].close(null)
        }
        function shot(name) {
            if (screenshotDir === "") return
            wait(400)
            grabImage(nav).save(screenshotDir + "/" + name + ".png")
        }

        function test_film_page_play_source_and_my_list() {
            open({ id: 1001, title: "The Lantern Keeper", media_type: "movie" })
            ready()
            compare(find("detail_title").text, "The Lantern Keeper")
            const play = find("detail_play")
            tryVerify(() => play.visible && play.activeFocus, 30000)
            compare(play.label, "Play Movie")
            const source = find("detail_source")
            compare(source.label, "Source: Zeus")
            source.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(source.label, "Source: Hermes")
            verify(source.activeFocus)
            const myList = find("detail_my_list")
            compare(myList.label, "Add to My List")
            myList.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(myList, "label", "In My List", 30000)
            shot("detail-film")
            keyClick(Qt.Key_Return)
            tryCompare(myList, "label", "Add to My List", 30000)
        }

        function test_series_in_my_list_only_by_its_own_key() {
            // A favourite film sharing the series' id does not make the series "In My List".
            open({ id: 1001, title: "The Lantern Keeper", media_type: "movie" })
            ready()
            find("detail_my_list").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(find("detail_my_list"), "label", "In My List", 30000)
            nav.pushPage(detailPage, { item: { id: 1001, title: "Same id", media_type: "tv" } })
            tryVerify(() => nav.depth === 3, 30000)
            tryVerify(() => find("detail_my_list") !== null && find("detail_scroller").visible
                      || find("detail_error") !== null && find("detail_error").visible, 30000)
            compare(find("detail_my_list") ? find("detail_my_list").label : "Add to My List", "Add to My List")
            nav.popPage(null)
            tryVerify(() => nav.depth === 2, 30000)
            find("detail_my_list").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(find("detail_my_list"), "label", "Add to My List", 30000)
        }

        function test_series_page_continue_label_and_seasons() {
            open({ id: 3001, title: "The Tidewater Files", media_type: "tv" })
            ready()
            tryVerify(() => find("detail_play").visible, 30000)
            compare(find("detail_play").label, "Play S1E1")
            tryVerify(() => find("seasons_chips") !== null, 30000)
            tryVerify(() => find("episode_0") !== null, 30000)
            shot("detail-series")
        }

        function test_failed_details_show_the_error_and_go_back() {
            standIns.fail("/movie/1002", 404, 1)
            open({ id: 1002, title: "Missing", media_type: "movie" })
            tryVerify(() => find("detail_error") !== null && find("detail_error").visible, 30000)
            verify(find("detail_error").text.startsWith("Failed to load details:\n"))
            shot("detail-error")
            find("detail_go_back").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.depth === 1, 30000)
            // Not kept: opening it again asks again and shows the title.
            nav.pushPage(detailPage, { item: { id: 1002, title: "Missing", media_type: "movie" } })
            ready()
        }

        function test_person_page_loads_and_sorts() {
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
            nav.pushPage(personPage, { personId: 4001, name: "Mara Quell", profileUrl: "" })
            tryVerify(() => find("person_name") !== null && find("person_name").visible, 30000)
            compare(find("person_name").text, "Mara Quell")
            verify(find("person_count").text.endsWith("Titles") || find("person_count").text === "1 Title")
            // Once loaded, the first card has the focus; a chip sorts the cards in place and keeps it.
            tryVerify(() => find("person_credit_0") !== null && find("person_credit_0").activeFocus, 30000)
            const first = find("person_credit_0")
            compare(first.item.id, 1003)  // newest: 2023
            keyClick(Qt.Key_Up)
            verify(TvFocus.isWithin(focused(), find("person_sorts")), "Up reaches the sort chips")
            find("person_sort_rating").forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(find("person_sort_rating").activeFocus, "the chip keeps the focus")
            compare(find("person_credit_0"), first, "the same card")
            compare(first.item.id, 3001)  // best rated: 8.1
            shot("person")
        }

        function test_person_unknown_shows_not_found() {
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
            nav.pushPage(personPage, { personId: 4999, name: "Nobody", profileUrl: "" })
            tryVerify(() => find("person_error") !== null && find("person_error").visible, 30000)
            compare(find("person_error").text, "Person not found")
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.depth === 1, 30000)
        }

        function test_anime_page_sections_and_entry_editor() {
            open({ id: 21, title: "Song of the Sea Wind", media_type: "anilist" })
            ready()
            tryCompare(find("detail_play"), "label", "Play Episode 1", 30000)
            compare(find("detail_anilist").label, "Connect AniList")
            tryVerify(() => find("episode_0") !== null, 30000)
            verify(find("chunk_chip_2") !== null)
            shot("detail-anime")

            // Unlinked, the editor still opens from the page and closes after Save.
            let closed = false
            find("detail_content").showTvAnilistEntryDialog(12, false).then(() => { closed = true })
            tryVerify(() => nav._dialogs.length === 1, 30000)
            const dialog = nav._dialogs[0].popup
            tryVerify(() => dialog.opened, 30000)
            const item = name => findChild(dialog.contentItem, name)
            verify(!item("anilist_remove").visible)
            compare(item("anilist_progress_value").text, "0 / 12")
            for (let i = 0; i < 13; ++i) item("anilist_progress_increment").action()
            compare(item("anilist_progress_value").text, "12 / 12")
            item("anilist_score_increment").action()
            compare(item("anilist_score_value").text, "0.5")
            shot("detail-anime-editor")
            verify(item("anilist_save").activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => closed, 30000)
        }

        function test_series_jump_and_all_seasons_dialogs() {
            open({ id: 3100, title: "The Long Harbour", media_type: "tv" })
            ready()
            tryVerify(() => find("episode_0") !== null, 30000)
            const all = find("seasons_all")
            compare(all.label, "All Seasons (10)")
            all.forceActiveFocus()
            keyClick(Qt.Key_Return)
            let seasons = dialog()
            compare(seasons.objectName, "seasons_all_dialog")
            verify(!findChild(seasons.contentItem, "season_tile_1").activeFocus)
            // The first arrow lands on the shown season, the next moves on.
            keyClick(Qt.Key_Right)
            verify(findChild(seasons.contentItem, "season_tile_1").activeFocus)
            keyClick(Qt.Key_Right)
            verify(findChild(seasons.contentItem, "season_tile_2").activeFocus)
            shot("detail-series-all-seasons")
            keyClick(Qt.Key_Return)
            tryVerify(() => nav._dialogs.length === 0, 30000)
            verify(all.activeFocus)
            tryVerify(() => find("season_chip_2") !== null && find("season_chip_2").selected, 30000)
            compare(find("season_chip_2").label, "Season 2 (120 eps)")
            tryVerify(() => find("chunk_chip_2") !== null && find("chunk_chip_0").selected, 30000)
            compare(find("chunk_chip_2").label, "101\u2013120")

            // Jump: from the first chunk's 1, +50 and +10 make 61; Go shows 51–100 and keeps
            // focus on the button.
            const jump = find("seasons_jump")
            jump.forceActiveFocus()
            keyClick(Qt.Key_Return)
            const jumpDialog = dialog()
            compare(jumpDialog.objectName, "seasons_jump_dialog")
            const item = name => findChild(jumpDialog.contentItem, name)
            compare(item("seasons_jump_target").text, "Episode 1 of 120")
            verify(item("seasons_jump_go").activeFocus)
            item("jump_step_50").forceActiveFocus()
            keyClick(Qt.Key_Return)
            item("jump_step_10").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(item("seasons_jump_target").text, "Episode 61 of 120")
            item("jump_step_-50").forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            compare(item("seasons_jump_target").text, "Episode 1 of 120")
            item("jump_step_50").forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            compare(item("seasons_jump_target").text, "Episode 120 of 120")
            item("jump_step_-50").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(item("seasons_jump_target").text, "Episode 70 of 120")
            shot("detail-series-jump")
            item("seasons_jump_go").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav._dialogs.length === 0, 30000)
            tryVerify(() => find("chunk_chip_1").selected, 30000)
            verify(jump.activeFocus)
            tryVerify(() => find("seasons_list").itemAtIndex(0) !== null
                      && find("seasons_list").itemAtIndex(0).absoluteIndex === 50, 30000)
            compare(find("seasons_list").count, 50)

            // Cancel and Back change nothing.
            keyClick(Qt.Key_Return)
            dialog()
            keyClick(Qt.Key_Escape)
            tryVerify(() => nav._dialogs.length === 0, 30000)
            verify(find("chunk_chip_1").selected)
            verify(jump.activeFocus)
            compare(nav.depth, 2)
        }

        // New Watched marks (the AniList progress moved on) make new cards: the focused one keeps
        // its focus.
        function test_focused_episode_keeps_focus_when_its_marks_change() {
            standIns.setAnilistEntry(JSON.stringify({ mediaId: 21, status: "CURRENT", progress: 2, score: 0 }))
            standIns.linkAnilist()
            try {
                open({ id: 21, title: "Song of the Sea Wind", media_type: "anilist" })
                ready()
                tryVerify(() => find("episode_3") !== null && find("episode_1").episode.watched, 30000)
                verify(!find("episode_3").episode.watched)
                find("episode_3").forceActiveFocus()
                standIns.setAnilistEntry(JSON.stringify({ mediaId: 21, status: "CURRENT", progress: 5, score: 0 }))
                standIns.refreshAnilist()
                tryVerify(() => find("episode_3").episode.watched, 30000)
                tryVerify(() => find("episode_3").activeFocus, 30000)
            } finally {
                standIns.unlinkAnilist()
            }
        }

        function test_play_twice_opens_one_player_and_focus_follows_the_played_episode() {
            open({ id: 3100, title: "The Long Harbour", media_type: "tv" }, true)
            ready()
            const play = find("detail_play")
            tryVerify(() => play.visible && play.activeFocus, 30000)
            compare(play.label, "Play S1E1")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.playerPushes.length === 1, 30000)
            wait(200)
            compare(nav.playerPushes.length, 1)
            verify(play.activeFocus)

            // The player went on to the 64th episode of season 2: the page shows that season's
            // second chunk with focus on its card.
            closePlayer(3100, 2, 63)
            tryVerify(() => focused() && focused().objectName === "episode_63", 30000)
            verify(find("season_chip_2").selected)
            verify(find("chunk_chip_1").selected)
            compare(focused().episode.number, 64)

            // From the season's first card the section restores focus across the chunk border.
            find("chunk_chip_0").action()
            tryVerify(() => find("chunk_chip_0").selected && find("episode_0") !== null, 30000)
            find("episode_0").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.playerPushes.length === 2, 30000)
            closePlayer(3100, 2, 63)
            tryVerify(() => focused() && focused().objectName === "episode_63", 30000)
            verify(find("chunk_chip_1").selected)

            // Another title's record leaves focus alone; Play is free again after a close.
            find("episode_63").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.playerPushes.length === 3, 30000)
            closePlayer(1001, 1, 2)
            wait(100)
            verify(find("episode_63").activeFocus)
            play.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.playerPushes.length === 4, 30000)
            closePlayer(3100, 1, 0)
        }

        function test_film_play_twice_opens_one_player() {
            open({ id: 1001, title: "The Lantern Keeper", media_type: "movie" }, true)
            ready()
            const play = find("detail_play")
            tryVerify(() => play.visible && play.activeFocus, 30000)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            compare(nav.playerPushes.length, 1)
            nav.playerPushes[0].close(null)
            wait(50)
            verify(play.activeFocus)
            keyClick(Qt.Key_Return)
            compare(nav.playerPushes.length, 2)
            nav.playerPushes[1].close(null)
        }

        function test_linked_anilist_entry_reads_and_saves() {
            standIns.setAnilistEntry(JSON.stringify({ mediaId: 21, status: "CURRENT", progress: 5, score: 7.5 }))
            standIns.linkAnilist()
            try {
                open({ id: 21, title: "Song of the Sea Wind", media_type: "anilist" })
                ready()
                const button = find("detail_anilist")
                tryCompare(button, "label", "Watching \u00B7 5/120 \u00B7 \u2605 7.5", 30000)
                tryVerify(() => find("episode_5") !== null, 30000)
                verify(find("episode_4").episode.watched)
                verify(!find("episode_5").episode.watched)

                button.forceActiveFocus()
                keyClick(Qt.Key_Return)
                const editor = dialog()
                const item = name => findChild(editor.contentItem, name)
                verify(item("anilist_remove").visible)
                compare(item("anilist_progress_value").text, "5 / 120")
                compare(item("anilist_score_value").text, "7.5")
                item("anilist_progress_increment").forceActiveFocus()
                keyClick(Qt.Key_Return)
                item("anilist_score_increment").forceActiveFocus()
                keyClick(Qt.Key_Return)
                compare(item("anilist_progress_value").text, "6 / 120")
                item("anilist_save").forceActiveFocus()
                keyClick(Qt.Key_Return)
                tryVerify(() => nav._dialogs.length === 0, 30000)
                const saved = JSON.parse(standIns.anilistEntry(21))
                compare(saved.progress, 6)
                compare(saved.status, "CURRENT")
                compare(saved.score, 8)
                tryCompare(button, "label", "Watching \u00B7 6/120 \u00B7 \u2605 8.0", 30000)
                tryVerify(() => find("episode_5").episode.watched, 30000)
                verify(button.activeFocus)
            } finally {
                standIns.unlinkAnilist()
            }
        }

        // The film and the series page in Vietnamese and Chinese.
        function test_pages_in_vietnamese_and_chinese_data() {
            return [
                { tag: "vi", heading: "Các mùa và tập", chip: "Mùa 2 (120 tập)", all: "Tất cả các mùa (10)",
                  jump: "Chuyển đến tập" },
                { tag: "zh", heading: "选集与季数", chip: "第 2 季 (120 集)", all: "全部季（10）", jump: "跳转集数" }
            ]
        }
        function test_pages_in_vietnamese_and_chinese(data) {
            AppTheme.locale = data.tag
            try {
                open({ id: 1001, title: "The Lantern Keeper", media_type: "movie" })
                ready()
                tryVerify(() => find("detail_play").visible, 30000)
                verify(find("detail_play").label !== "Play Movie")
                shot("detail-film-" + data.tag)

                open({ id: 3100, title: "The Long Harbour", media_type: "tv" })
                ready()
                tryVerify(() => find("season_chip_2") !== null, 30000)
                compare(find("season_chip_2").label, data.chip)
                compare(find("seasons_all").label, data.all)
                find("season_chip_2").action()
                tryVerify(() => find("seasons_jump") !== null && find("seasons_jump").visible, 30000)
                compare(find("seasons_jump").label, data.jump)
                const heading = findChild(find("detail_content"), "seasons_heading")
                compare(heading.text, data.heading)
                find("detail_scroller").contentY = 330
                shot("detail-series-" + data.tag)
            } finally {
                AppTheme.locale = "en"
            }
        }
    }
}
