import QtQuick
import App

// A row of cards under a heading, scrolled sideways; nothing when the row is empty. The cards sit
// `focusRoom` inside a clipping band so that a focused card, grown and ringed, is drawn whole; the
// list's side margins keep the screen's inset when the first or last card is focused.
Column {
    id: row

    property string title: ""
    property real inset: 64
    property real rowHeight: 156
    property alias model: cards.model
    property alias delegate: cards.delegate
    readonly property alias view: cards
    readonly property real focusRoom: 16

    width: parent ? parent.width : 0
    visible: cards.count > 0
    spacing: 12 - focusRoom
    bottomPadding: 24 - focusRoom

    AppText {
        x: row.inset
        text: row.title
        font.family: AppTheme.skin.displayFont
        font.pixelSize: 22
        font.weight: Font.Bold
        color: AppTheme.skin.textPrimary
    }
    Item {
        width: parent.width
        height: row.rowHeight + 2 * row.focusRoom
        clip: true
        ListView {
            id: cards
            y: row.focusRoom
            width: parent.width
            height: row.rowHeight
            orientation: ListView.Horizontal
            spacing: 16
            leftMargin: row.inset
            rightMargin: row.inset
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            currentIndex: -1
            cacheBuffer: 600
        }
    }
}
