import QtQuick
import QtTest
import App

Item {
    id: root
    width: 1280
    height: 720

    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }

    Component {
        id: stack
        Navigator {
            anchors.fill: parent
            focus: true
            initialItem: FocusScope {}
        }
    }
    AppExitScreen { id: exitScreen }

    // A hub's top: a stand-in navigation item on the left, the segment bar, and a section below.
    property int edges: 0
    property int ups: 0
    property int downs: 0
    property int firstLefts: 0
    property var selections: []
    Component {
        id: hub
        FocusScope {
            id: area
            anchors.fill: parent
            focus: true
            property alias bar: bar
            property alias content: content
            property alias navItem: navItem
            property var firstArrowLeft: () => root.firstLefts++
            // The shell's arrow handling, with its edge callback.
            Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, area, () => root.edges++) }
            TvFocusable { id: navItem; x: 0; y: 20; width: 40; height: 40 }
            TvHubSegmentBar {
                id: bar
                x: 100
                y: 20
                width: implicitWidth
                height: implicitHeight
                selectedIndex: 1
                segments: [{ label: "My List", icon: "bookmark" }, { label: "History", icon: "history" },
                           { label: "AniList", icon: "list" }]
                arrowUp: () => root.ups++
                arrowDown: () => root.downs++
                firstArrowLeft: area.firstArrowLeft
                onSelected: index => root.selections = root.selections.concat([index])
            }
            Item {
                id: content
                x: 100
                y: 200
                width: 600
                height: 300
            }
        }
    }
    Component {
        id: card
        TvFocusable { width: 120; height: 80 }
    }

    TestCase {
        name: "ShellWidgets"
        when: windowShown
        visible: true

        function init() {
            backClock.install()
            motion.reduce = false
            root.edges = root.ups = root.downs = root.firstLefts = 0
            root.selections = []
            AppTheme.locale = "en"
        }
        function cleanup() { backClock.uninstall() }

        function openExit(navigator) {
            let answer = "pending"
            exitScreen.show(navigator.currentItem, true).then(value => { answer = value })
            tryVerify(() => navigator.dialogOpen, 30000)
            const view = navigator._dialogs[0].popup
            tryVerify(() => view.exitButton.activeFocus, 30000)
            return { view: view, answer: () => answer }
        }

        function test_exitScreenAnswers() {
            const navigator = createTemporaryObject(stack, root)
            let exit = openExit(navigator)
            keyClick(Qt.Key_Return)  // Exit App has focus: OK at once exits
            tryVerify(() => exit.answer() === true, 30000)

            exit = openExit(navigator)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Return)
            tryVerify(() => exit.answer() === false, 30000)

            exit = openExit(navigator)
            backClock.now += 1000
            keyClick(Qt.Key_Escape)
            tryVerify(() => exit.answer() === false, 30000)
        }

        function test_exitScreenPopsOnceAndHonoursTheBackGate() {
            const navigator = createTemporaryObject(stack, root)
            const exit = openExit(navigator)
            let closings = 0
            exit.view.closed.connect(() => closings++)
            backClock.now += 1000
            verify(TvFocus.tryHandleBack())  // a back accepted elsewhere just now
            backClock.now += 399
            keyClick(Qt.Key_Escape)
            wait(100)
            verify(exit.view.visible && !exit.view.finishing, "ignored within 400 ms")
            exit.view.exitButton.action()
            exit.view.keepWatchingButton.action()  // a second activation: ignored
            backClock.now += 1000
            keyClick(Qt.Key_Escape)
            tryVerify(() => exit.answer() === true, 30000)
            compare(closings, 1)
        }

        function test_exitScreenWithReducedMotionShowsAtOnce() {
            motion.reduce = true
            const navigator = createTemporaryObject(stack, root)
            exitScreen.show(navigator.currentItem, true)
            tryVerify(() => navigator.dialogOpen, 30000)
            const view = navigator._dialogs[0].popup
            verify(view.reduceMotion)
            tryVerify(() => view.opacity === 1, 30000)
            compare(view.scale, 1)
            view._finish(false)
            tryVerify(() => !navigator.dialogOpen, 30000)
        }

        function test_exitScreenInChinese() {
            AppTheme.locale = "zh"
            const navigator = createTemporaryObject(stack, root)
            const exit = openExit(navigator)
            compare(findChild(exit.view.contentItem, "ExitTitle").text, "确定要退出 ZelvikTV 吗？")
            compare(exit.view.exitButton.objectName, "ExitConfirmFocus")
            compare(exit.view.keepWatchingButton.objectName, "ExitKeepWatchingFocus")
        }

        function test_segmentKeys() {
            const area = createTemporaryObject(hub, root)
            const bar = area.bar
            verify(bar.segmentAt(1).activeFocus, "the selected segment takes autofocus")
            keyClick(Qt.Key_Right)
            verify(bar.segmentAt(2).activeFocus)
            keyClick(Qt.Key_Right)  // held on the last segment
            verify(bar.segmentAt(2).activeFocus)
            compare(root.edges, 0)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            verify(bar.segmentAt(0).activeFocus)
            keyClick(Qt.Key_Left)
            compare(root.firstLefts, 1)
            verify(bar.segmentAt(0).activeFocus)
            for (let i = 0; i < 3; ++i) {
                bar.segmentAt(i).forceActiveFocus()
                keyClick(Qt.Key_Up)
                keyClick(Qt.Key_Down)
                keyClick(Qt.Key_Space)
            }
            compare(root.ups, 3)
            compare(root.downs, 3)
            compare(root.selections, [0, 1, 2])
            // Without a callback, left on the first segment is the shell's to handle.
            area.firstArrowLeft = null
            bar.segmentAt(0).forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(area.navItem.activeFocus)
        }

        function test_focusScaleIsHeldBetween1And104() {
            const area = createTemporaryObject(hub, root)
            const skin = Themes.skin(0, true)
            skin.focusScale = 1.08
            area.bar.skin = skin
            compare(area.bar.segmentAt(0)._targetScale, 1.04)
            skin.focusScale = 0.9
            area.bar.skin = skin
            compare(area.bar.segmentAt(0)._targetScale, 1.0)
            area.bar.selectedIndex = 7  // outside the list: none highlighted
            for (let i = 0; i < 3; ++i) verify(!area.bar.segmentAt(i).selected)
        }

        function test_focusTvHubContent() {
            const area = createTemporaryObject(hub, root)
            const bar = area.bar
            bar.focusTvHubContent(bar.segmentAt(1), area.content)
            verify(bar.segmentAt(1).activeFocus, "nothing below and nothing inside: focus stays")
            // A control inside the section but not below the segment.
            const inside = card.createObject(area.content, { x: 2000, y: -2000 })
            bar.focusTvHubContent(bar.segmentAt(1), area.content)
            verify(inside.activeFocus)
            // A control below the segment wins.
            const below = card.createObject(area.content, { x: 120, y: 20 })
            bar.segmentAt(1).forceActiveFocus()
            bar.focusTvHubContent(bar.segmentAt(1), area.content)
            verify(below.activeFocus)
        }
    }
}
