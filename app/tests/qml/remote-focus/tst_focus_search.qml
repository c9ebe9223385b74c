import QtQuick
import QtTest
import App

// The arrow search over small layouts of the app's kinds: which control each arrow reaches from
// a given one, or the edge (null).
Item {
    id: root
    width: 1280
    height: 720

    component Box: TvFocusable {
        width: 200
        height: 120
    }

    // A search bar over a short chip row, then a long row of cards.
    Item {
        id: searchLayout
        width: 1200; height: 500
        Box { objectName: "bar"; width: 1000; height: 56 }
        Row {
            y: 80
            spacing: 10
            Repeater {
                model: 2
                Box { objectName: "chip" + index; width: 80; height: 40 }
            }
        }
        Row {
            y: 150
            spacing: 10
            Repeater {
                model: 5
                Box { objectName: "card" + index }
            }
        }
    }

    // Two rows as the home draws them: a short row, then a longer one under it.
    Column {
        id: rowsLayout
        width: 1200; height: 300
        spacing: 20
        Repeater {
            model: [3, 6]
            ListView {
                required property int modelData
                required property int index
                readonly property int row: index
                width: 1200; height: 120
                orientation: ListView.Horizontal
                spacing: 10
                model: modelData
                delegate: Box { objectName: "r" + row + "c" + index }
            }
        }
    }

    // A button at the right over a row holding one card at the left, then a long row.
    Item {
        id: billboardLayout
        width: 1200; height: 600
        Box { objectName: "moreInfo"; x: 700; width: 200; height: 50 }
        ListView {
            y: 100
            width: 1200; height: 120
            orientation: ListView.Horizontal
            model: 1
            delegate: Box { objectName: "single" }
        }
        Row {
            y: 260
            spacing: 10
            Repeater {
                model: 5
                Box { objectName: "long" + index }
            }
        }
    }

    // A navigation column whose expanded items reach over content that starts just under the
    // first item.
    Item {
        id: railLayout
        width: 1200; height: 600
        Column {
            spacing: 10
            Repeater {
                model: 3
                Box { objectName: "nav" + index; width: 200; height: 48 }
            }
        }
        Box { objectName: "content"; x: 150; y: 50; width: 300 }
    }

    // A scrolled list whose hidden card lies above a button under it.
    Item {
        id: scrolledLayout
        width: 1200; height: 600
        Flickable {
            width: 300; height: 200
            contentHeight: 600
            clip: true
            Box { objectName: "hidden"; y: 250 }
        }
        Box { objectName: "button"; y: 400; height: 50 }
    }

    // A lazy grid whose header holds chips, scrolled so that the header lies above the viewport.
    TvPosterGrid {
        id: gridLayout
        width: 1200; height: 400
        sideMargin: 0
        cardAspect: 1
        model: 40
        header: Row {
            spacing: 10
            Repeater {
                model: 3
                Box { objectName: "headerChip" + index; width: 120; height: 40 }
            }
        }
        delegate: Item {
            required property int index
            width: gridLayout.cellWidth; height: gridLayout.cellHeight
            Box { objectName: "gridCard" + index; x: gridLayout.cardX(index); width: gridLayout.cardWidth; height: gridLayout.cardHeight }
        }
    }

    TestCase {
        name: "FocusSearch"
        when: windowShown
        visible: true

        function find(layout, name) {
            const found = findChildByName(layout, name)
            verify(found, name)
            return found
        }
        function findChildByName(item, name) {
            if (item.objectName === name) return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = findChildByName(item.children[i], name)
                if (hit) return hit
            }
            return item.contentItem && item.contentItem !== item ? findChildByName(item.contentItem, name) : null
        }

        function test_nextInDirection_data() {
            return [
                { tag: "bar down: the short chip row, not the long row", layout: "search", from: "bar", key: Qt.Key_Down, to: "chip1" },
                { tag: "chip down: the card under it", layout: "search", from: "chip1", key: Qt.Key_Down, to: "card0" },
                { tag: "card up: the nearest row above", layout: "search", from: "card3", key: Qt.Key_Up, to: "chip1" },
                { tag: "chip up: the bar", layout: "search", from: "chip0", key: Qt.Key_Up, to: "bar" },
                { tag: "chip right: the next chip", layout: "search", from: "chip0", key: Qt.Key_Right, to: "chip1" },
                { tag: "bar up: the edge", layout: "search", from: "bar", key: Qt.Key_Up, to: "" },
                { tag: "row end right: the edge, not the next row", layout: "rows", from: "r0c2", key: Qt.Key_Right, to: "" },
                { tag: "row start left: the edge", layout: "rows", from: "r1c0", key: Qt.Key_Left, to: "" },
                { tag: "along a row", layout: "rows", from: "r0c1", key: Qt.Key_Right, to: "r0c2" },
                { tag: "row down: the card straight under", layout: "rows", from: "r0c2", key: Qt.Key_Down, to: "r1c2" },
                { tag: "long row up past the short row's end: its nearest card", layout: "rows", from: "r1c5", key: Qt.Key_Up, to: "r0c2" },
                { tag: "button down: the single card, not the long row", layout: "billboard", from: "moreInfo", key: Qt.Key_Down, to: "single" },
                { tag: "single card down: the long row under it", layout: "billboard", from: "single", key: Qt.Key_Down, to: "long0" },
                { tag: "single card right: the edge", layout: "billboard", from: "single", key: Qt.Key_Right, to: "" },
                { tag: "long row up: the single card above", layout: "billboard", from: "long3", key: Qt.Key_Up, to: "single" },
                { tag: "down the navigation: its next item, not nearer content", layout: "rail", from: "nav0", key: Qt.Key_Down, to: "nav1" },
                { tag: "a card scrolled out of another list is out of reach", layout: "scrolled", from: "button", key: Qt.Key_Up, to: "" },
                { tag: "a lazy grid's first line up: the chips of its scrolled-away header", layout: "grid", from: "gridCard0", key: Qt.Key_Up, to: "headerChip0",
                  headerAway: true },
                { tag: "a lazy grid's header down: the first line", layout: "grid", from: "headerChip1", key: Qt.Key_Down, to: "gridCard0" },
            ]
        }
        function test_nextInDirection(data) {
            const layout = { search: searchLayout, rows: rowsLayout, billboard: billboardLayout, rail: railLayout,
                             scrolled: scrolledLayout, grid: gridLayout }[data.layout]
            for (const l of [searchLayout, rowsLayout, billboardLayout, railLayout, scrolledLayout, gridLayout]) l.visible = l === layout
            const from = find(layout, data.from)
            if (data.headerAway) {
                from.forceActiveFocus()
                tryVerify(() => !world.scrolling(from), 30000, "the reveal ends")
                gridLayout.contentY = gridLayout.originY + gridLayout.headerItem.height + 30
                verify(gridLayout.headerItem.mapToItem(gridLayout, 0, 0).y + gridLayout.headerItem.height < 0, "the header is scrolled away")
            }
            // The source grown by its focus scale must not change the answer.
            from.forceActiveFocus()
            tryCompare(from, "scale", from.skin.focusScale, 30000)
            const next = TvFocus.nextInDirection(layout, from, data.key)
            compare(next ? next.objectName : "", data.to)
        }
    }
}
