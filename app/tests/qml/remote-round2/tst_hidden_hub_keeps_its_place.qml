import QtQuick
import QtTest
import App

// A hub hidden while another one shows keeps its layout and scroll position, so the control it
// had the focus on is still in view when it shows again (the shell gives that control the focus
// back as the hub shows, before the hub has laid out again).
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }
    Binding { target: AppTheme; property: "locale"; value: Themes.resolveLocale(SettingsProvider.localeCode) }

    Item {
        id: holder
        anchors.fill: parent
    }
    Component { id: homePage; TvHomeScreen { anchors.fill: parent } }
    Component { id: browsePage; TvFilteredBrowseScreen { anchors.fill: parent; mediaType: "movie" } }

    TestCase {
        name: "HiddenHub"
        when: windowShown
        visible: true

        function cleanup() {
            holder.visible = true
            SettingsProvider.setUiTheme(0)
        }

        function find(item, name) {
            if (!item) return null
            if (item.objectName === name && item.visible) return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = find(item.children[i], name)
                if (hit) return hit
            }
            return null
        }
        function scrollerOf(item) {
            let p = item.parent
            while (p && !(p.contentY !== undefined && p.contentHeight > p.height)) p = p.parent
            return p
        }
        function framesDrawn(count) {
            let drawn = false
            Routes.afterFrames(root, count, () => { drawn = true })
            tryVerify(() => drawn, 30000, count + " frames drawn")
        }

        function test_aHiddenHubKeepsItsPlace_data() {
            const firstCard = name => page => {
                const row = find(page, name)
                return row && row.list.count > 0 ? row.list.itemAtIndex(0) : null
            }
            return [
                { tag: "classic home", preset: 0, page: homePage, control: firstCard("homeRow_popularTv") },
                { tag: "deck home", preset: 2, page: homePage, control: firstCard("deck_row_popularTv") },
                { tag: "a browse grid's first line", preset: 0, page: browsePage, control: page => find(page, "browse_card_0") },
            ]
        }
        function test_aHiddenHubKeepsItsPlace(data) {
            SettingsProvider.setUiTheme(data.preset)
            const page = createTemporaryObject(data.page, holder)
            tryVerify(() => data.control(page) !== null, 30000, "the control is built")
            const control = data.control(page)
            control.forceActiveFocus()
            tryVerify(() => !world.scrolling(control), 30000, "its reveal ends")
            const scroller = scrollerOf(control)
            verify(scroller && scroller.contentY > scroller.originY, "the hub is scrolled to the control")
            const place = scroller.contentY
            const at = control.mapToItem(null, 0, 0).y

            holder.visible = false
            framesDrawn(2)
            holder.visible = true
            framesDrawn(2)
            fuzzyCompare(scroller.contentY, place, 1, "the scroll position is kept")
            fuzzyCompare(control.mapToItem(null, 0, 0).y, at, 1, "the control is where it was")
        }
    }
}
