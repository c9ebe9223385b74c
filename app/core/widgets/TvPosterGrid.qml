import QtQuick

// A vertical grid of poster cards inside side margins. The column count is the inner width over
// the widest card plus 18 (220: 238 units), rounded up (at least 1); cards are at most
// `maxCardWidth` wide, 18 apart across and 22 down, two to three in shape. A delegate places its
// card at `cardX(index)` with `cardWidth` and `cardHeight`; `columnOf(index)` is 0 for the card
// that starts a line. Arrow keys are left to the app's directional focus (the view's own key
// navigation is off, and it has no current item), and two lines beyond the viewport are kept
// built so that focus can move into them. `focusRoom` above the first line and below the last
// leaves space for a focused card's growth (up to 12%, the classic card's, half of it above the
// card) and its ring and shadow.
GridView {
    id: grid

    property real sideMargin: 64
    property real maxCardWidth: 220
    // Width over height of what a delegate places (a card, or a card with a button under it).
    property real cardAspect: 0.67
    property real focusRoom: Math.ceil(cardHeight * 0.06) + 8
    readonly property real innerWidth: Math.max(0, width - 2 * sideMargin)
    readonly property int columns: Math.max(1, Math.ceil(innerWidth / (maxCardWidth + 18)))
    readonly property real cardWidth: Math.min(maxCardWidth, Math.max(0, (innerWidth - 18 * (columns - 1)) / columns))
    readonly property real cardHeight: cardWidth / cardAspect

    function columnOf(index) { return index % columns }
    // Cells span the whole width; the card sits where the margins and gaps put it.
    function cardX(index) {
        const column = columnOf(index)
        return sideMargin + column * (cardWidth + 18) - column * cellWidth
    }

    cellWidth: width / columns
    cellHeight: cardHeight + 22
    cacheBuffer: Math.max(0, Math.ceil(cellHeight * 2))
    keyNavigationEnabled: false
    // No current item: it would take the view's focus from the controls the page focuses.
    currentIndex: -1
    highlightFollowsCurrentItem: false
    topMargin: focusRoom
    bottomMargin: focusRoom
    boundsBehavior: Flickable.StopAtBounds
    clip: true
}
