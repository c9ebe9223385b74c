import QtQuick
import QtQuick.Controls
import QtTest
import App

Item {
    id: root
    width: 800
    height: 600

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Item {
            // A hub with a page stack of its own: trailers still go on the root stack.
            StackView {
                id: inner
                anchors.fill: parent
                initialItem: Item { id: caller }
            }
        }
    }

    Component {
        id: detached
        Item {}
    }

    TestCase {
        id: test
        name: "TrailerLauncher"
        when: windowShown
        visible: true

        property int done: 0
        readonly property url page: Qt.resolvedUrl("TrailerPageStandIn.qml")
        readonly property var trailer: ({ key: "lk-trailer-02", site: "YouTube", type: "Trailer" })

        function init() {
            done = 0
            stack.pop(null, StackView.Immediate)
        }

        function play(context, video) {
            TrailerProviders.play(context, "The Lantern Keeper", video, () => test.done++)
        }

        function test_youTubeTrailerOpensThePageAndCompletesOnPop() {
            launchers.configure(true, page, true, false)
            play(caller, trailer)
            tryCompare(stack, "depth", 2, 30000)
            compare(inner.depth, 1)
            compare(stack.currentItem.videoKey, "lk-trailer-02")
            compare(stack.currentItem.title, "The Lantern Keeper")
            wait(100)
            compare(done, 0, "play waits while the page is open")
            stack.pop()
            tryCompare(test, "done", 1, 30000)
            compare(launchers.opened(), [])
        }

        function test_watchPageOutsideTheApp_data() {
            return [
                { tag: "in-app playback off", inApp: false, site: "YouTube", key: "a b&c=d" },
                { tag: "not on YouTube", inApp: true, site: "Vimeo", key: "hg-clip" },
            ]
        }
        function test_watchPageAddress() {
            compare(launchers.watchPage("a b&c=d"), "https://www.youtube.com/watch?v=a%20b%26c%3Dd")
            compare(launchers.watchPage("dQw4w9WgXcQ"), "https://www.youtube.com/watch?v=dQw4w9WgXcQ")
        }

        function test_watchPageOutsideTheApp(data) {
            launchers.configure(data.inApp, page, true, false)
            play(caller, { key: data.key, site: data.site, type: "Trailer" })
            tryCompare(test, "done", 1, 30000)
            compare(stack.depth, 1)
            compare(launchers.opened(), [launchers.watchPage(data.key)])
        }

        function test_failedOpenStillCompletes_data() {
            return [ { tag: "refused", throws: false }, { tag: "error", throws: true } ]
        }
        function test_failedOpenStillCompletes(data) {
            launchers.configure(false, page, false, data.throws)
            play(caller, trailer)
            tryCompare(test, "done", 1, 30000)
            compare(launchers.opened().length, 1)
        }

        function test_callerNoLongerShownDoesNothing() {
            launchers.configure(true, page, true, false)
            const gone = detached.createObject(null)
            play(gone, trailer)
            tryCompare(test, "done", 1, 30000)
            compare(stack.depth, 1)
            compare(launchers.opened(), [])
            gone.destroy()
        }

        function test_pageThatCannotLoadFallsBackToTheWatchPage() {
            launchers.configure(true, Qt.resolvedUrl("NoSuchPage.qml"), true, false)
            play(caller, trailer)
            tryCompare(test, "done", 1, 30000)
            compare(stack.depth, 1)
            compare(launchers.opened(), [launchers.watchPage("lk-trailer-02")])
        }
    }
}
