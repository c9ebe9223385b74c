import QtQuick
import QtQuick.Controls
import App

// The root of the UI: theme preset, brightness and language from the settings, a 200 ms
// linear blend whenever the skin changes, and the page stack with the home as first page.
Item {
    id: app

    readonly property string title: "ZelvikTV"
    property int splashDurationMs: 2400
    readonly property int preset: SettingsProvider.uiTheme
    readonly property bool dark: SettingsProvider.isDarkMode
    readonly property string locale: Themes.resolveLocale(SettingsProvider.localeCode)
    readonly property var lightTheme: Themes.themeData(preset, false)
    readonly property var darkTheme: Themes.themeData(preset, true)
    readonly property var theme: dark ? darkTheme : lightTheme
    readonly property alias navigator: stack
    readonly property Item home: stack.depth > 0 ? stack.get(0) : null

    // The skin shown: the target, or a blend from the previous target while changing.
    property int fromPreset: preset
    property bool fromDark: dark
    property int shownPreset: preset
    property bool shownDark: dark
    property real themeProgress: 1
    readonly property var skin: themeProgress >= 1
        ? theme.skin : Themes.blend(fromPreset, fromDark, shownPreset, shownDark, themeProgress)

    function themeTargetChanged() {
        if (preset === shownPreset && dark === shownDark) return
        fromPreset = shownPreset
        fromDark = shownDark
        shownPreset = preset
        shownDark = dark
        themeProgress = 0
        themeChange.restart()
    }
    onPresetChanged: themeTargetChanged()
    onDarkChanged: themeTargetChanged()

    NumberAnimation {
        id: themeChange
        target: app; property: "themeProgress"
        from: 0; to: 1
        duration: 200
        easing.type: Easing.Linear
    }

    Binding { target: AppTheme; property: "skin"; value: app.skin }
    Binding { target: AppTheme; property: "data"; value: app.theme }
    Binding { target: AppTheme; property: "locale"; value: app.locale }

    onLocaleChanged: Qt.uiLanguage = locale
    Component.onCompleted: {
        Qt.uiLanguage = locale
        if (Window.window) Window.window.title = title
    }

    Rectangle {
        anchors.fill: parent
        color: app.skin.background
    }

    StackView {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: TvAppHome { splashDurationMs: app.splashDurationMs }
    }
}
