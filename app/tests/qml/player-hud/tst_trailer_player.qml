import QtQuick
import QtQuick.Controls
import QtTest
import App

Item {
    id: root
    width: 1280
    height: 720

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Item {}
    }

    Component {
        id: trailerPage
        TrailerPlayerScreen {}
    }

    Component {
        id: otherSurface
        Rectangle {
            property string videoKey
            color: "darkred"
        }
    }

    TestCase {
        id: test
        name: "TrailerPlayer"
        when: windowShown
        visible: true

        readonly property string key: "lk-trailer-02"

        function cleanup() {
            TrailerProviders.trailerSurface = null
            stack.pop(null, StackView.Immediate)
        }

        function open(videoKey) {
            TrailerProviders.embedBaseUrl = trailerOrigin.serve(videoKey)
            const page = stack.push(trailerPage, { videoKey: videoKey, title: "The Lantern Keeper" },
                                    StackView.Immediate)
            verify(page)
            tryVerify(() => page.surface !== null, 30000)
            return page
        }

        // Evaluates `script` in the page and waits for its answer.
        function evaluate(page, script) {
            let answer = undefined
            page.surface.view.runJavaScript(script, value => { answer = value })
            tryVerify(() => answer !== undefined, 30000, script)
            return answer
        }

        function waitPlaying(page, playing) {
            tryVerify(() => evaluate(page, "window.zelvikTrailer ? zelvikTrailer.isPlaying() : false") === playing,
                      30000, playing ? "the trailer plays" : "the trailer is paused")
        }

        function currentTime(page) {
            return Number(evaluate(page, "zelvikTrailer.currentTime()"))
        }

        // Waits until the player has reported the time `seconds`: for a moment after a seek the
        // page answers with the seek's target, whatever the player has reached.
        function waitReported(page, seconds) {
            tryVerify(() => Math.abs(Number(evaluate(page, "window.standInReport.currentTime")) - seconds) < 0.05,
                      30000, "the player reports " + seconds + " s")
        }

        // Seeks with `key` (repeated `repeats` times) and checks the single seek it makes.
        function seekWith(page, key, repeats, expected) {
            page.surface.lastSeekTarget = -1
            press(key)
            for (let i = 0; i < repeats; ++i) press(key, true)
            tryVerify(() => page.surface.lastSeekTarget >= 0, 30000, "a seek")
            fuzzyCompare(page.surface.lastSeekTarget, expected, 0.05)
            waitReported(page, page.surface.lastSeekTarget)
        }

        function findChild(item, name) {
            if (item.objectName === name) return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findChild(item.children[i], name)
                if (found) return found
            }
            return null
        }

        function press(key, repeat) { trailerOrigin.press(root, key, repeat === true) }

        function test_playsAndSeeksByTenSecondsWithAFloorOfZero() {
            const page = open(key)
            waitPlaying(page, true)
            tryVerify(() => currentTime(page) > 0.5, 30000)
            trailerOrigin.screenshot(root, "trailer-playing")
            compare(findChild(page, "trailerTitle").text, "The Lantern Keeper")
            compare(findChild(page, "trailerHint").text, "", "no key hint on a desktop")

            // Paused, the time stays where each seek puts it however slowly the test runs.
            press(Qt.Key_Return)
            waitPlaying(page, false)
            // Back in steps of 10 s: the last one stops at the start.
            for (let from = currentTime(page); from > 0; from = currentTime(page))
                seekWith(page, Qt.Key_Left, 0, Math.max(0, from - 10))

            seekWith(page, Qt.Key_Right, 0, 10)
            // Held: the press and two repeats seek 30 s on, in one seek.
            seekWith(page, Qt.Key_Right, 2, 40)
        }

        function test_okPausesAndPlays() {
            const page = open(key)
            waitPlaying(page, true)
            press(Qt.Key_Return)
            waitPlaying(page, false)
            press(Qt.Key_Return, true)  // a repeat is no new press
            press(Qt.Key_Select)
            waitPlaying(page, true)
        }

        function test_backKeysClose_data() {
            return [{ tag: "escape", key: Qt.Key_Escape }, { tag: "go back", key: Qt.Key_Back }]
        }
        function test_backKeysClose(data) {
            open(key)
            compare(stack.depth, 2)
            press(data.key)
            tryCompare(stack, "depth", 1, 30000)
        }

        function test_videoKeyStaysInsideTheEmbedAddress() {
            const hostile = "a b/../x?y=<i>&z\"'"
            const page = open(hostile)
            waitPlaying(page, true)
            const embed = "/embed/" + encodeURIComponent(hostile).replace(/'/g, "%27")
            verify(trailerOrigin.requestedPaths().indexOf(embed) >= 0, trailerOrigin.requestedPaths().join(" "))
        }

        function test_navigationStaysOnThePageAndTheEmbedOrigin_data() {
            const base = "https://www.youtube.com/embed/"
            return [
                { tag: "the page", url: TrailerPlayer.pageUrl(base, "k"), main: true, allowed: true },
                { tag: "a site in the main frame", url: "https://www.youtube.com/watch?v=k", main: true, allowed: false },
                { tag: "the embed in its frame", url: "https://www.youtube.com/embed/k?autoplay=1", main: false, allowed: true },
                { tag: "another origin in a frame", url: "https://ads.example.com/x", main: false, allowed: false },
                { tag: "another port in a frame", url: "https://www.youtube.com:8443/embed/k", main: false, allowed: false },
                { tag: "about:blank in a frame", url: "about:blank", main: false, allowed: true },
                { tag: "a script address in a frame", url: "javascript:alert(1)", main: false, allowed: false },
            ]
        }
        function test_navigationStaysOnThePageAndTheEmbedOrigin(data) {
            compare(TrailerPlayer.allowsNavigation(data.url, data.main, "https://www.youtube.com/embed/"), data.allowed)
        }

        function test_embedAddress() {
            compare(TrailerPlayer.embedUrl("https://www.youtube.com/embed/", "a/b c"),
                    "https://www.youtube.com/embed/a%2Fb%20c?enablejsapi=1&autoplay=1&playsinline=1&rel=0")
            compare(TrailerPlayer.pageUrl("file:///tmp/", "k").toString(), "", "a base that is no web address")
            compare(TrailerPlayer.pageUrl("https://www.youtube.com/embed/", "").toString(), "")
        }

        function test_registeredSurfaceReplacesTheDefault() {
            const page = open(key)
            compare(page.surface.view !== undefined, true)
            TrailerProviders.trailerSurface = otherSurface
            tryVerify(() => page.surface && page.surface.color !== undefined && page.surface.videoKey === key, 30000)
            TrailerProviders.trailerSurface = null
            tryVerify(() => page.surface && page.surface.view !== undefined, 30000)
        }
    }
}
