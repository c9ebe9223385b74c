import QtQuick
import QtQuick.Window
import App

// A row of chips that scrolls sideways. It leaves room around the chips for a focused chip's
// growth and ring, and once focus leaves it, it scrolls back to its start (or, when the start
// would hide the selected chip, to that chip) so that no chip stays cut at its edge.
Flickable {
    id: row

    default property alias chips: line.data
    property real sidePadding: 8
    property alias spacing: line.spacing

    width: parent ? parent.width : 0
    height: 56
    contentWidth: line.implicitWidth + 2 * sidePadding
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: line
        x: row.sidePadding
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
    }

    // The scroll position once focus has left the row.
    function restingContentX() {
        let selected = null
        for (let i = 0; i < line.children.length; ++i)
            if (line.children[i].selected === true && line.children[i].visible) { selected = line.children[i]; break }
        const end = Math.max(0, contentWidth - width)
        if (!selected || selected.x + selected.width + sidePadding <= width) return 0
        return Math.min(end, Math.max(0, selected.x + selected.width / 2 - width / 2))
    }

    property bool _holdsFocus: false
    Connections {
        target: row.Window.window
        function onActiveFocusItemChanged() {
            const holds = TvFocus.isWithin(row.Window.activeFocusItem, row)
            if (row._holdsFocus && !holds) TvFocus.scrollTo(row, "contentX", row.restingContentX(), 200)
            row._holdsFocus = holds
        }
    }
}
