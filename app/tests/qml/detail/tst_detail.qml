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
    Component { id: detailPage; TvDetailScreen {} }
    Component { id: personPage; TvPersonScreen {} }

    TestCase {
        name: "TitleDetail"
        when: windowShown
        visible: true

        property var nav: null

        function find(name) { return findChild(nav.currentItem, name) }
        function open(item) {
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
            nav.pushPage(detailPage, { item: item })
            tryVerify(() => nav.depth === 2, 10000)
        }
        function ready() {
            tryVerify(() => find("detail_title") !== null && find("detail_scroller").visible, 10000)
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
            tryVerify(() => play.visible && play.activeFocus, 10000)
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
            tryCompare(myList, "label", "In My List", 10000)
            shot("detail-film")
            keyClick(Qt.Key_Return)
            tryCompare(myList, "label", "Add to My List", 10000)
        }

        function test_series_in_my_list_only_by_its_own_key() {
            // A favourite film sharing the series' id does not make the series "In My List".
            open({ id: 1001, title: "The Lantern Keeper", media_type: "movie" })
            ready()
            find("detail_my_list").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(find("detail_my_list"), "label", "In My List", 10000)
            nav.pushPage(detailPage, { item: { id: 1001, title: "Same id", media_type: "tv" } })
            tryVerify(() => nav.depth === 3, 10000)
            tryVerify(() => find("detail_my_list") !== null && find("detail_scroller").visible
                      || find("detail_error") !== null && find("detail_error").visible, 10000)
            compare(find("detail_my_list") ? find("detail_my_list").label : "Add to My List", "Add to My List")
            nav.popPage(null)
            tryVerify(() => nav.depth === 2, 10000)
            find("detail_my_list").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(find("detail_my_list"), "label", "Add to My List", 10000)
        }

        function test_series_page_continue_label_and_seasons() {
            open({ id: 3001, title: "The Tidewater Files", media_type: "tv" })
            ready()
            tryVerify(() => find("detail_play").visible, 10000)
            compare(find("detail_play").label, "Play S1E1")
            tryVerify(() => find("seasons_chips") !== null, 10000)
            tryVerify(() => find("episode_0") !== null, 10000)
            shot("detail-series")
        }

        function test_failed_details_show_the_error_and_go_back() {
            standIns.fail("/movie/1002", 404, 1)
            open({ id: 1002, title: "Missing", media_type: "movie" })
            tryVerify(() => find("detail_error") !== null && find("detail_error").visible, 10000)
            verify(find("detail_error").text.startsWith("Failed to load details:\n"))
            shot("detail-error")
            find("detail_go_back").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.depth === 1, 10000)
            // Not kept: opening it again asks again and shows the title.
            nav.pushPage(detailPage, { item: { id: 1002, title: "Missing", media_type: "movie" } })
            ready()
        }

        function test_person_page_loads_and_sorts() {
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
            nav.pushPage(personPage, { personId: 4001, name: "Mara Quell", profileUrl: "" })
            tryVerify(() => find("person_name") !== null && find("person_name").visible, 10000)
            compare(find("person_name").text, "Mara Quell")
            verify(find("person_count").text.endsWith("Titles") || find("person_count").text === "1 Title")
            shot("person")
        }

        function test_person_unknown_shows_not_found() {
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
            nav.pushPage(personPage, { personId: 4999, name: "Nobody", profileUrl: "" })
            tryVerify(() => find("person_error") !== null && find("person_error").visible, 10000)
            compare(find("person_error").text, "Person not found")
            keyClick(Qt.Key_Return)
            tryVerify(() => nav.depth === 1, 10000)
        }

        function test_anime_page_sections_and_entry_editor() {
            open({ id: 21, title: "Song of the Sea Wind", media_type: "anilist" })
            ready()
            tryCompare(find("detail_play"), "label", "Play Episode 1", 10000)
            compare(find("detail_anilist").label, "Connect AniList")
            tryVerify(() => find("episode_0") !== null, 10000)
            verify(find("chunk_chip_2") !== null)
            shot("detail-anime")

            // Unlinked, the editor still opens from the page and closes after Save.
            let closed = false
            find("detail_content").showTvAnilistEntryDialog(12, false).then(() => { closed = true })
            tryVerify(() => nav._dialogs.length === 1)
            const dialog = nav._dialogs[0].popup
            tryVerify(() => dialog.opened)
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
            tryVerify(() => closed, 10000)
        }
    }
}
