import QtQuick
import App

// The root application's home: the splash over the shell. The shell and its first hub are built
// under the splash a piece per frame, so that the splash keeps moving; once the splash has ended
// and the shell is there, focus goes to the shell's navigation and the theme picker is offered
// (at most once per home).
FocusScope {
    id: home

    property bool themePromptScheduled: false
    property bool _splashDone: false
    property int splashDurationMs: 2400
    readonly property alias splash: splashHost
    // Null until built.
    readonly property Item shell: shellLoader.item

    // Both the splash over and the shell built: the navigation takes the focus, then the picker.
    function _startShell() {
        ShellFocusRequest.value += 1
        scheduleThemePrompt()
    }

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
            home._splashDone = true
            if (shellLoader.status === Loader.Ready) home._startShell()
        }
        Loader {
            id: shellLoader
            anchors.fill: parent
            focus: true
            asynchronous: true
            sourceComponent: TvShellScreen {
                focus: true
                buildHubsAsynchronously: true
            }
            onLoaded: if (home._splashDone) home._startShell()
        }
    }
}
