import QtQuick
import QtTest
import App

Item {
    id: root
    width: 800
    height: 600

    property int pressedCount: 0
    property int edgeCount: 0
    property int leftCount: 0

    FocusScope {
        id: scope
        focus: true
        width: 400
        height: 300
        Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, scope, () => root.edgeCount++) }
        Grid {
            columns: 3
            spacing: 10
            Repeater {
                id: grid
                model: 6
                TvFocusable {
                    width: 100; height: 60
                    autofocus: index === 0
                    action: index === 0 ? () => root.pressedCount++ : null
                    arrowLeft: index === 4 ? () => root.leftCount++ : null
                }
            }
        }
    }

    // A row scrolling inside a column that scrolls too.
    Flickable {
        id: outer
        x: 420; width: 300; height: 200
        contentHeight: 1000
        clip: true
        Flickable {
            id: inner
            y: 700; width: 300; height: 100
            contentWidth: 2000
            TvFocusable { id: deep; x: 1500; width: 80; height: 50 }
        }
    }

    TestCase {
        name: "TvFocus"
        when: windowShown
        visible: true

        function item(i) { return grid.itemAt(i) }

        function test_activationOnKeyDownOnly() {
            item(0).forceActiveFocus()
            root.pressedCount = 0
            keyPress(Qt.Key_Return)
            keys.repeatPress(root, Qt.Key_Return)  // held down: auto-repeat presses
            keys.repeatPress(root, Qt.Key_Return)
            keyRelease(Qt.Key_Return)
            compare(root.pressedCount, 1)
            keyClick(Qt.Key_Space)
            compare(root.pressedCount, 2)
        }

        function test_arrowsMoveAcrossTheGridAndReportTheEdge() {
            item(0).forceActiveFocus()
            root.edgeCount = 0
            keyClick(Qt.Key_Right)
            verify(item(1).activeFocus)
            keyClick(Qt.Key_Down)
            verify(item(4).activeFocus)
            keyClick(Qt.Key_Left)  // the item's own callback wins
            compare(root.leftCount, 1)
            verify(item(4).activeFocus)
            keyClick(Qt.Key_Right)
            verify(item(5).activeFocus)
            keyClick(Qt.Key_Right)
            compare(root.edgeCount, 1)
            verify(item(5).activeFocus)
            keyClick(Qt.Key_Up)
            verify(item(2).activeFocus)
            keyClick(Qt.Key_Up)
            compare(root.edgeCount, 2)
        }

        function test_focusScalesUp() {
            item(3).forceActiveFocus()
            tryCompare(item(3), "scale", 1.08, 30000)
            compare(item(2).scale, 1.0)
        }

        function test_revealScrollsEveryEnclosingFlickable() {
            deep.forceActiveFocus()
            // Centred: inner contentX = 1540 - 150; outer contentY = 725 - 100.
            tryCompare(inner, "contentX", 1390, 30000)
            tryCompare(outer, "contentY", 625, 30000)
        }

        function test_aLaterScrollReplacesARunningReveal() {
            outer.contentY = 0
            inner.contentX = 0
            TvFocus.reveal(deep, 600)
            wait(50)
            TvFocus.scrollTo(outer, "contentY", 0, 100)
            // The reveal would end at 625 after the short scroll to the top had ended.
            wait(800)
            compare(outer.contentY, 0)
            tryCompare(inner, "contentX", 1390, 30000, "the other axis's reveal goes on")
        }

        function test_backGate() {
            verify(TvFocus.tryHandleBack())
            verify(!TvFocus.tryHandleBack())
        }
    }
}
