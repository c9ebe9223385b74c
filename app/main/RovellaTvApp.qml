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

    // The skin shown: the target, or while changing a blend from the skin shown when the
    // change began (itself a blend when a change interrupts another).
    property var fromSkin: null
    property var targetSkin: null
    property real themeProgress: 1
    readonly property var skin: targetSkin === null ? theme.skin
        : (themeProgress >= 1 ? targetSkin : Themes.lerpSkins(fromSkin, targetSkin, themeProgress))

    function themeTargetChanged() {
        if (targetSkin === null) return
        const next = theme.skin
        if (next.preset === targetSkin.preset && next.dark === targetSkin.dark) return
        fromSkin = skin
        targetSkin = next
        themeProgress = 0
        themeChange.restart()
    }
    onThemeChanged: themeTargetChanged()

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
        targetSkin = theme.skin
        Qt.uiLanguage = locale
        if (Window.window) Window.window.title = title
    }

    Rectangle {
        anchors.fill: parent
        color: app.skin.background
    }

    Navigator {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: TvAppHome { splashDurationMs: app.splashDurationMs }
    }

    // Awaited prompts of the services (a sign-in link's account, ...), above every page.
    ModalPromptHost { z: 10 }
}
