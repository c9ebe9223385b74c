import QtQuick
import QtTest
import App

// The language changed while a hub is open: its texts follow at once, without reopening it.
// Texts that are the same in every language (the browse filters' labels and most chips, names
// from the catalogue) stay.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }
    Binding { target: AppTheme; property: "locale"; value: Themes.resolveLocale(SettingsProvider.localeCode) }

    Navigator {
        id: navigator
        anchors.fill: parent
        focus: true
        initialItem: TvShellScreen {
            exitApp: () => {}
            Component.onCompleted: checkForUpdate = null
        }
    }

    TestCase {
        name: "LanguageChange"
        when: windowShown
        visible: true

        property var shell: null

        function initTestCase() {
            shell = navigator.get(0)
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setNavLayoutMode(2)
            SettingsProvider.setLocaleCode("en")
            ShellFocusRequest.value += 1
        }
        function cleanup() { SettingsProvider.setLocaleCode("en") }

        // The texts shown in the hub's content.
        function shownTexts(item, out) {
            if (!item || !item.visible) return out
            if (typeof item.text === "string" && item.text.length > 0 && item.font !== undefined) out.push(item.text)
            for (let i = 0; i < item.children.length; ++i) shownTexts(item.children[i], out)
            return out
        }

        function test_openHubFollows_data() {
            return [
                { tag: "movies", hub: "movies", english: ["Movies", "Reset Filters", "Sort By"], chinese: ["电影", "重置筛选", "排序方式"],
                  same: ["Country", "Genre", "Year", "Language", "All", "USA", "Popularity"] },
                { tag: "anime", hub: "anime", english: ["Schedule", "Catalog", "Season", "Winter", "Format", "Trending"],
                  chinese: ["播出安排", "目录", "季度", "冬季", "格式", "全部", "热门"], same: ["Genre", "Year", "TV", "OVA"] },
                { tag: "search", hub: "search", english: ["Search movies and TV shows...", "Movies + TV"],
                  chinese: ["搜索电影和剧集...", "电影 + 剧集"], same: [] },
                { tag: "home", hub: "home", english: ["Trending Now", "Play", "More Info"], chinese: ["当前热门", "播放", "详情"], same: [] },
                { tag: "live TV", hub: "liveTv", english: ["Live TV", "Search channels..."], chinese: ["电视直播", "搜索频道..."], same: [] },
                { tag: "my list", hub: "myList", english: ["My List"], chinese: ["我的收藏"], same: [] },
                { tag: "settings", hub: "settings", english: ["Settings", "Appearance"], chinese: ["设置", "外观设置"], same: [] },
            ]
        }
        function test_openHubFollows(data) {
            shell._selectHub(data.hub)
            const hub = () => shell.contentScope(data.hub)
            const shows = text => shownTexts(hub(), []).indexOf(text) >= 0
            for (const text of data.english)
                tryVerify(() => shows(text), 30000, "in English: " + text)
            SettingsProvider.setLocaleCode("zh")
            for (const text of data.chinese)
                tryVerify(() => shows(text), 30000, "in Chinese: " + text + " (shown: " + shownTexts(hub(), []).slice(0, 40) + ")")
            for (const text of data.english)
                verify(!shows(text), "no longer shown: " + text)
            for (const text of data.same)
                tryVerify(() => shows(text), 30000, "the same in every language: " + text)
        }
    }
}
