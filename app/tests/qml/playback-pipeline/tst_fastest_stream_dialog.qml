import QtQuick
import QtQuick.Window
import QtTest
import App

// The fastest-stream dialog over a page stack: its cards through discovery, the bar while the
// engine measures, Cancel and back, a held OK, reduced motion, Chinese and a dialog without title.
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
            initialItem: Rectangle {
                color: "#1b2636"
                focus: true
                Text {  // above the dialog's card: the pictures show it blurred
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 8
                    text: "Harbour Lights"
                    color: "#8aa0c0"
                    font.pixelSize: 64
                }
            }
        }
    }

    TestCase {
        name: "FastestStreamDialog"
        when: windowShown
        visible: true

        property var nav: null
        readonly property var five: ["Alpha", "Bravo", "Charlie", "Delta", "Echo"]

        function init() {
            AppTheme.locale = "en"
            dialogs.setReducedMotion(false)
            nav = createTemporaryObject(stack, root)
            nav.forceActiveFocus()
        }

        function cleanup() {
            if (nav && nav.dialogOpen) {
                nav._dialogs[0].popup.dialogState.cancel()
                tryVerify(() => !nav.dialogOpen, 30000)
            }
            dialogs.finishMeasuring()
            tryVerify(() => dialogs.finished, 30000)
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

        function all(item, name, out) {
            out = out || []
            if (!item) return out
            if (item.objectName === name) out.push(item)
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) all(children[i], name, out)
            return out
        }

        function shoot(name) {
            if (!screenshotDir) return
            wait(400)  // transitions settle for the picture
            grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }

        function openOver(names, options) {
            dialogs.open(nav.currentItem, names, options)
            tryVerify(() => nav.dialogOpen, 30000)
            const popup = nav._dialogs[0].popup
            tryVerify(() => popup.opened, 30000)
            return popup
        }

        function statuses(popup) {
            return all(popup.contentItem, "CardStatus").map(t => t.text)
        }

        function test_discoveryDrawsACardPerSourceInEachState() {
            const popup = openOver(five, { title: "Harbour Lights", subtitle: "Season 1 · Episode 2",
                                           preferredHeight: 1080 })
            verify(popup.cancelButton.activeFocus)
            compare(named(popup.contentItem, "Headline").text, "Getting the fastest server...")
            compare(named(popup.contentItem, "TargetPill").visible, true)
            compare(all(popup.contentItem, "SourceCard").length, 5)
            compare(all(popup.contentItem, "CardName").map(t => t.text), five)
            // Two load at a time: Alpha and Bravo, the rest queued.
            tryCompare(named(popup.contentItem, "Counter"), "text", "Trying 0 of 5 sources", 30000)
            compare(statuses(popup), ["Testing", "Testing", "Queued", "Queued", "Queued"])

            dialogs.answer(0, true)
            dialogs.answer(1, false)
            tryVerify(() => statuses(popup).join() === "Ready,Unavailable,Testing,Testing,Queued", 30000)
            compare(named(popup.contentItem, "Counter").text, "Trying 2 of 5 sources")
            compare(named(popup.contentItem, "StageLabel").text, "DISCOVERING SERVERS...")
            fuzzyCompare(popup.dialogState.progressTarget, 0.06 + 0.30 * 2 / 5, 1e-9)
            shoot("fastest-stream-discovering")
            // The counter keeps its numbers in every language, within its 150 px pill.
            const counter = named(popup.contentItem, "Counter")
            for (const locale of ["vi", "zh", "en"]) {
                AppTheme.locale = locale
                wait(0)
                verify(!counter.truncated, locale + ": " + counter.text)
                verify(counter.parent.width <= 150)
            }
        }

        function test_theBarHoldsWhileTheEngineMeasuresThenClosesWithTheWinner() {
            const popup = openOver(five, { title: "Harbour Lights", subtitle: "Season 1 · Episode 2",
                                           preferredHeight: 1080 })
            for (let i = 0; i < 5; ++i) dialogs.answer(i, i !== 3)
            tryVerify(() => dialogs.measuring, 30000)
            compare(popup.dialogState.stageIndex, 1)
            compare(popup.dialogState.progressTarget, 0.36)
            compare(named(popup.contentItem, "StageLabel").text, "TESTING STREAM SPEEDS...")
            compare(popup.progressBar.Accessible.name, "Testing stream speeds...")
            compare(statuses(popup), ["Ready", "Ready", "Ready", "Unavailable", "Ready"])
            // The bar has reached its stage's start.
            tryVerify(() => Math.abs(popup.filledWidth - 0.36 * popup.progressBar.width) < 1, 30000)
            shoot("fastest-stream-probing")

            dialogs.finishMeasuring()
            tryVerify(() => dialogs.finished, 30000)
            verify(dialogs.hadOutcome)
            compare(dialogs.winner, "Alpha")
            tryVerify(() => !nav.dialogOpen, 30000)
            // Every session but the winner's went.
            compare(dialogs.closedSessions(), ["s1", "s2", "s4"])
        }

        function test_cancelAndBackCloseAtOnceWithNoStream() {
            let popup = openOver(["Alpha"], { title: "Harbour Lights", preferredHeight: 720 })
            dialogs.answer(0, true)
            tryVerify(() => dialogs.measuring, 30000)
            keyClick(Qt.Key_Return)  // Cancel has the focus
            tryVerify(() => dialogs.finished, 30000)
            verify(!dialogs.hadOutcome)
            tryVerify(() => !nav.dialogOpen, 30000)
            // The measurement's late answer is dropped and its session closed.
            dialogs.finishMeasuring()
            tryVerify(() => dialogs.closedSessions().length === 1, 30000)
            compare(dialogs.closedSessions(), ["s0"])

            popup = openOver(["Alpha", "Bravo"], { title: "Harbour Lights", preferredHeight: 720 })
            keyClick(Qt.Key_Escape)
            tryVerify(() => dialogs.finished, 30000)
            verify(!dialogs.hadOutcome)
            tryVerify(() => !nav.dialogOpen, 30000)
            compare(nav.depth, 1)  // back closed the dialog, not the page below
        }

        function test_aHeldOkDoesNotCancel() {
            const popup = openOver(["Alpha", "Bravo"], { title: "Harbour Lights", preferredHeight: 1080 })
            for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Select, Qt.Key_Space])
                dialogs.sendAutoRepeat(popup.cancelButton, key)
            wait(100)
            verify(nav.dialogOpen)
            verify(!dialogs.finished)
            verify(popup.cancelButton.activeFocus)
        }

        function test_reducedMotionInChineseStandsStill() {
            dialogs.setReducedMotion(true)
            AppTheme.locale = "zh"
            const popup = openOver(five, { title: "港湾灯火", subtitle: "第 1 季 · 第 2 集", preferredHeight: 2160 })
            dialogs.answer(0, true)
            tryVerify(() => statuses(popup)[0] === "可用", 30000)
            verify(popup.dialogState.reduceMotion)
            compare(popup.dialogState.transitionMs, 0)
            compare(popup.radar.reduceMotion, true)
            const bars = all(popup.contentItem, "EqualizerBar").filter(b => b.visible)
            verify(bars.length >= 3)
            for (const bar of bars) compare(bar.height, 8)
            // Nothing moves: the radar is not painted again while the selection waits.
            const paints = popup.radar.paintCount
            wait(300)
            compare(popup.radar.paintCount, paints)
            compare(named(popup.contentItem, "Headline").text, "正在获取最快的服务器...")
            compare(named(popup.contentItem, "Counter").text, "正在测试第 1 / 5 个来源")
            compare(popup.cancelButton.Accessible.name, "取消")
            shoot("fastest-stream-reduced-motion-zh")
        }

        function test_withoutTitleTheBrandStandsInAndNoTargetShows() {
            const popup = openOver(["Alpha", "Bravo", "Charlie"], { title: "  ", preferredHeight: 0 })
            compare(named(popup.contentItem, "TargetPill").visible, false)
            compare(named(popup.contentItem, "LargeLockup").visible, true)
            compare(named(popup.contentItem, "DialogTitle").visible, false)
            compare(popup.headerBand.height, 104)
            shoot("fastest-stream-no-title")
        }

        function test_noSourcesClosesWithNoStream() {
            dialogs.open(nav.currentItem, [], { title: "Harbour Lights", preferredHeight: 1080 })
            tryVerify(() => dialogs.finished, 30000)
            verify(!dialogs.hadOutcome)
            tryVerify(() => !nav.dialogOpen, 30000)
        }
    }
}
