import QtQuick
import App

// The browse grid as the page draws it: poster cards in a 1280-wide view, fed by `titles`; with
// `bare` set, plain rectangles in the same cells (the baseline).
Item {
    width: 1280
    height: 720
    property alias grid: grid
    Binding { target: AppTheme; property: "skin"; value: Themes.skin(0, true) }
    Rectangle { anchors.fill: parent; color: AppTheme.skin.background }
    TvPosterGrid {
        id: grid
        anchors.fill: parent
        model: titles
        delegate: bare ? plain : card
    }
    Component {
        id: plain
        Item {
            required property int index
            width: grid.cellWidth
            height: grid.cellHeight
            Rectangle {
                x: grid.cardX(parent.index)
                width: grid.cardWidth
                height: grid.cardHeight
                color: AppTheme.skin.surfaceRaised
            }
        }
    }
    Component {
        id: card
        Item {
            id: cell
            required property int index
            required property var item
            width: grid.cellWidth
            height: grid.cellHeight
            TvMovieCard {
                x: grid.cardX(cell.index)
                width: grid.cardWidth
                height: grid.cardHeight
                item: cell.item
            }
        }
    }
}
