import QtQuick
import QtWebEngine
import App

// The default trailer surface: the app's page driving the embedded YouTube player, in a web view
// that takes no keys itself. OK plays and pauses, the arrows seek by 10 s (again at every
// repeat), Back closes the page that holds it; every other key is left to that page.
FocusScope {
    id: surface

    property string videoKey
    // Where the embedded player lives; the video key is appended to it.
    property string embedBase: TrailerProviders.embedBaseUrl
    // The target of the last seek, for tests and logs.
    property real lastSeekTarget: -1
    readonly property alias view: web

    signal closeRequested()

    // Steps asked while the time is being read join the next seek.
    property real _pendingStep: 0
    property bool _reading: false

    function seekBy(seconds) {
        _pendingStep += seconds
        if (_reading) return
        _reading = true
        web.runJavaScript("window.zelvikTrailer ? zelvikTrailer.currentTime() : 0", time => {
            _reading = false
            const target = Math.max(0, (Number(time) || 0) + _pendingStep)
            _pendingStep = 0
            lastSeekTarget = target
            web.runJavaScript("window.zelvikTrailer && zelvikTrailer.seekTo(" + target + ")")
        })
    }

    function togglePlayback() {
        web.runJavaScript("window.zelvikTrailer ? zelvikTrailer.isPlaying() : false", playing => {
            web.runJavaScript(playing ? "window.zelvikTrailer && zelvikTrailer.pause()"
                                      : "window.zelvikTrailer && zelvikTrailer.play()")
        })
    }

    function handleKey(event) {
        if (!event.isAutoRepeat && (event.key === Qt.Key_Select || event.key === Qt.Key_Return
                                    || event.key === Qt.Key_Enter)) {
            togglePlayback()
            return true
        }
        if (event.key === Qt.Key_Left) { seekBy(-10); return true }
        if (event.key === Qt.Key_Right) { seekBy(10); return true }
        if (event.isAutoRepeat) return false
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
            closeRequested()
            return true
        }
        return false
    }

    focus: true
    Keys.onPressed: event => { event.accepted = handleKey(event) }
    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: web.runJavaScript("window.zelvikTrailer && zelvikTrailer.close()")

    WebEngineView {
        id: web
        anchors.fill: parent
        backgroundColor: "black"
        activeFocusOnPress: false
        focus: false
        profile: WebEngineProfile { offTheRecord: true }
        settings.playbackRequiresUserGesture: false
        settings.localContentCanAccessRemoteUrls: true
        settings.javascriptCanOpenWindows: false
        settings.focusOnNavigationEnabled: false
        settings.pluginsEnabled: false
        url: TrailerPlayer.pageUrl(surface.embedBase, surface.videoKey)

        // The page and its player only: links and new windows off the embed's origin go nowhere.
        onNavigationRequested: request => {
            if (!TrailerPlayer.allowsNavigation(request.url, request.isMainFrame, surface.embedBase))
                request.action = WebEngineNavigationRequest.IgnoreRequest
        }
        onNewWindowRequested: request => {}
    }
}
