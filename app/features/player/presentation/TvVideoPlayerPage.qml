import QtQuick
import QtQuick.Controls
import App

// The TV player as a page of the app's page stack, pushed by TvPlayerLauncher with its `request`.
// Once the page exists the request makes the screen's state (the fastest-stream dialog opens over
// this page); the page then starts it, hands it the UI language, tells it while another page lies
// above, and disposes it when the page goes.
TvVideoPlayerScreen {
    id: page

    property QtObject request: null

    focus: true

    Binding {
        target: page.playerState
        property: "locale"
        value: AppTheme.locale
        when: page.playerState !== null
    }

    Component.onCompleted: {
        if (!request) return
        playerState = request.start(page)
        // Once the page stands in its stack: the first start may open the dialog at once.
        Qt.callLater(() => { if (page.playerState) page.playerState.surroundingsAvailable() })
    }
    StackView.onActivated: if (playerState) playerState.setCoveredByRoute(false)
    StackView.onDeactivated: if (playerState) playerState.setCoveredByRoute(true)
    Component.onDestruction: if (playerState) playerState.dispose()
    onCloseRequested: {
        const navigator = Routes.navigatorOf(page)
        if (navigator) navigator.popPage(null)
    }
}
