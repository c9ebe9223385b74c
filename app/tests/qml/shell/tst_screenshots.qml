import QtQuick
import QtTest
import App

// Screens at 1280x720 saved for review when ZELVIK_SCREENSHOT_DIR is set; skipped otherwise.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(SettingsProvider.uiTheme, SettingsProvider.isDarkMode) }

    Component {
        id: shellPage
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: TvShellScreen { exitApp: () => {} }
        }
    }
    Component {
        id: segmentPage
        Rectangle {
            width: 1280
            height: 720
            color: AppTheme.skin.background
            property alias bar: bar
            TvHubSegmentBar {
                id: bar
                x: 48
                y: 40
                height: implicitHeight
                width: implicitWidth
                selectedIndex: 1
                segments: [{ label: "Movies", icon: "movie" }, { label: "TV Shows", icon: "tv" },
                           { label: "Anime", icon: "animation" }, { label: "Asian Drama", icon: "theater_comedy" }]
            }
        }
    }

    Component {
        id: splashPage
        SplashOverlayHost {
            width: 1280
            height: 720
            Rectangle { anchors.fill: parent; color: "#204060" }
        }
    }

    TestCase {
        name: "Screenshots"
        when: windowShown
        visible: true

        function init() {
            if (screenshotDir === "") skip("ZELVIK_SCREENSHOT_DIR is not set")
            SettingsProvider.setNavLayoutMode(0)
            AppTheme.locale = "en"
        }
        function save(item, name) {
            wait(300)  // decorations and focus animations settle
            const image = grabImage(item)
            image.save(screenshotDir + "/" + name + ".png")
        }
        function open(preset, dark) {
            SettingsProvider.setUiTheme(preset)
            SettingsProvider.setDarkMode(dark)
            const navigator = createTemporaryObject(shellPage, root)
            navigator.forceActiveFocus()
            ShellFocusRequest.value += 1
            return navigator
        }

        function test_chromes_data() {
            const rows = []
            for (const dark of [true, false])
                for (let preset = 0; preset < 5; ++preset)
                    rows.push({ tag: Themes.skin(preset, dark).presetName + (dark ? "-dark" : "-light"),
                                preset: preset, dark: dark })
            return rows
        }
        function test_chromes(data) {
            const navigator = open(data.preset, data.dark)
            const shell = navigator.currentItem
            tryVerify(() => shell.navFocused, 30000)
            save(navigator, "chrome-" + data.tag + "-expanded")
            shell.navFocusNode(0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => !shell.navFocused, 30000)
            save(navigator, "chrome-" + data.tag + "-collapsed")
        }

        function test_deckBarInVietnamese() {
            AppTheme.locale = "vi"
            const navigator = open(2, true)
            tryVerify(() => navigator.currentItem.navFocused, 30000)
            save(navigator, "deck-bar-vi")
        }

        function test_exitScreenInChinese() {
            AppTheme.locale = "zh"
            const navigator = open(0, true)
            const shell = navigator.currentItem
            tryVerify(() => shell.navFocused, 30000)
            shell._promptExitScreen()
            tryVerify(() => navigator.dialogOpen, 30000)
            const view = navigator._dialogs[0].popup
            tryVerify(() => view.opacity === 1 && view.scale === 1, 30000)
            save(navigator, "exit-screen-zh")
            keyClick(Qt.Key_Left)
            save(navigator, "exit-screen-zh-keep-focused")
        }

        function test_splash_data() {
            return [0.1, 0.3, 0.45, 0.6, 0.82, 0.95].map(t => ({ tag: "t" + t, t: t, width: 1280 }))
                .concat([{ tag: "compact", t: 0.9, width: 340 }, { tag: "lightweight", t: 0.5, width: 1280, light: true }])
        }
        function test_splash(data) {
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setDarkMode(true)
            const host = createTemporaryObject(splashPage, root, { width: data.width, lowPower32Bit: !!data.light })
            host.controller.stop()
            host.controller.value = data.t
            save(host, "splash-" + data.tag)
        }

        function test_segmentBar() {
            SettingsProvider.setUiTheme(0)
            SettingsProvider.setDarkMode(true)
            const page = createTemporaryObject(segmentPage, root)
            page.bar.segmentAt(2).forceActiveFocus()
            save(page, "segment-bar")
        }
    }
}
