import QtQuick
import App

// The root application's home: the splash over the shell. When the splash ends, focus goes
// to the shell's navigation and the theme picker is offered (at most once per home).
FocusScope {
    id: home

    property bool themePromptScheduled: false
    property int splashDurationMs: 2400
    readonly property alias splash: splashHost
    readonly property alias shell: shellScreen

    function scheduleThemePrompt() {
        if (themePromptScheduled) return
        themePromptScheduled = true
        Routes.afterFrames(home, 1, () => {
            if (Routes.isMounted(home)) ThemeDiscoveryPrompt.showIfNeeded(home)
        })
    }

    SplashOverlayHost {
        id: splashHost
        anchors.fill: parent
        focus: true
        durationMs: home.splashDurationMs
        onFinished: {
            ShellFocusRequest.value += 1
            home.scheduleThemePrompt()
        }
        TvShellScreen {
            id: shellScreen
            anchors.fill: parent
            focus: true
        }
    }
}
