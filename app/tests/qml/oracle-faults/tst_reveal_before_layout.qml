import QtQuick
import QtTest
import App

// A control focused in the same turn as the page above it changes (a row arriving, a screen
// just built): the page is laid out only before the next frame, and the control must still end
// up on screen.
Item {
    id: root
    width: 1280
    height: 720

    Flickable {
        id: page
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        Column {
            id: column
            width: page.width
            Rectangle { id: above; width: 10; height: 0 }
            TvFocusable { id: card; width: 160; height: 240 }
            Rectangle { width: 10; height: 400 }
        }
    }

    TestCase {
        name: "RevealBeforeLayout"
        when: windowShown
        visible: true

        function cardShown() {
            const at = card.mapToItem(root, 0, 0)
            return at.y >= 0 && at.y + card.height <= root.height
        }

        function test_aCardFocusedAsThePageAboveGrowsIsShown() {
            above.height = 900
            card.forceActiveFocus()
            tryVerify(() => card.y === 900, 30000, "the page is laid out")
            tryVerify(cardShown, 30000, "the focused card is on screen")
            // A place that has not changed is not scrolled to again.
            TvFocus.scrollTo(page, "contentY", 0, 50)
            wait(600)
            compare(page.contentY, 0)
        }
    }
}
