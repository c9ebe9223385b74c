import QtQuick
import QtQuick.Window
import QtTest
import App

// Opening the TV player from the app: a film through the fastest-stream dialog to a playing
// picture, live launches with and without sources, and Back closing the player.
Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: stack
        Navigator {
            width: 1280
            height: 720
            focus: true
            initialItem: Rectangle { color: "#202020"; focus: true }
        }
    }

    TestCase {
        name: "LaunchPlayback"
        when: windowShown
        visible: true

        property var nav: null

        function init() {
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
        }

        function cleanup() {
            while (nav && nav.depth > 1) nav.popPage(null)
            tryCompare(launcher, "livePlayersNow", 0, 30000)
        }

        function named(item, name) {
            if (!item) return null
            if (item.objectName === name) return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = named(children[i], name)
                if (found) return found
            }
            return null
        }

        function shoot(name) {
            if (!screenshotDir) return
            const image = grabImage(root.Window.window.contentItem)
            image.save(screenshotDir + "/" + name + ".png")
        }

        function test_filmOpensThePlayerOverTheDialogAndPlaysTheWinner() {
            verify(launcher.openFilm(nav.currentItem, 2500))
            tryCompare(nav, "depth", 2, 30000)
            const player = nav.currentItem
            verify(player.playerState !== null)
            // Alpha is still looking for its streams: the dialog stands over the player.
            tryVerify(() => nav.dialogOpen, 30000)
            if (screenshotDir) wait(600)  // the cards' first frames, for the picture
            shoot("fastest-stream-dialog")

            tryVerify(() => !nav.dialogOpen, 30000)
            tryVerify(() => player.playerState.playerValue.isPlaying === true, 30000)
            const video = named(player, "tv_player_video")
            verify(video)
            tryVerify(() => video.framesRendered > 5, 30000)
            compare(player.playerState.errorMessage, "")
            // Beta won the measurement; its MP4 went through the engine's relay, whose session
            // closes with the player.
            verify(launcher.lastRelayed().endsWith("?via=beta"), launcher.lastRelayed())
            const session = "relay-" + launcher.relays()
            shoot("player-playing")

            keyClick(Qt.Key_Escape)
            tryCompare(nav, "depth", 1, 30000)
            tryVerify(() => launcher.closedSessions().indexOf(session) >= 0, 30000)
        }

        function test_liveWithoutSourcesShowsTheMessageAndStays() {
            const builds = launcher.sourceBuilds
            launcher.launchLive(nav.currentItem, 0, "No stream for this event")
            compare(launcher.sourceBuilds, builds + 1)
            const bar = named(root.Window.window.contentItem, "SnackBar")
            verify(bar)
            verify(bar.visible)
            compare(bar.parent.text, "No stream for this event")
            compare(nav.depth, 1)
            tryVerify(() => !bar.visible, 30000)
        }

        function test_channelWithoutSourcesOpensThePlayerThatSaysSo() {
            launcher.launchLive(nav.currentItem, 0, "")
            tryCompare(nav, "depth", 2, 30000)
            const player = nav.currentItem
            tryCompare(player.playerState, "errorMessage", "No streams available", 30000)
            verify(!nav.dialogOpen)
        }

        function test_liveSourcePlaysWithoutTheDialog() {
            launcher.launchLive(nav.currentItem, 1, "No stream for this event")
            tryCompare(nav, "depth", 2, 30000)
            const player = nav.currentItem
            tryVerify(() => player.playerState.playerValue.isPlaying === true, 30000)
            verify(!nav.dialogOpen)
            compare(player.playerState.errorMessage, "")
        }
    }
}
