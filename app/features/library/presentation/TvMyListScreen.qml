import QtQuick
import App

// My List: the favourites as a grid of large poster cards (a single title too, in the grid's first
// cell); a card opens the title's detail page. The list follows its holder, so a title added on a
// detail page is here when the screen shows again.
//
// Focus: the first card takes initial focus only with autofocusFirst; left on a grid line's first
// card returns to the navigation. Back returns to the navigation.
FocusScope {
    id: screen

    property bool autofocusFirst: false
    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property alias library: favorites
    readonly property alias grid: grid
    readonly property var t: favorites.texts

    LibraryListModel {
        id: favorites
        list: "favorites"
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }
    function openDetail(item) {
        const navigator = Routes.navigatorOf(screen)
        const detail = TvShell.screenComponent("TvDetailScreen")
        if (navigator && detail) navigator.pushPage(detail, { item: item })
    }

    PopGuard {
        canPop: false
        onPopRefused: screen._returnToSidebar()
    }

    Rectangle {
        anchors.fill: parent
        color: screen.skin.background
    }

    LibraryHeader {
        id: header
        x: 64
        y: 28
        width: screen.width - 128
        icon: "bookmark"
        title: screen.t.title
        badge: screen.t.badge
    }

    LibraryEmptyView {
        objectName: "mylist_empty"
        anchors.centerIn: parent
        width: screen.width - 128
        visible: favorites.count === 0
        icon: "playlist_add"
        text: screen.t.empty
    }

    TvPosterGrid {
        id: grid
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: favorites.count > 0
        // One model for the page's life: a new model would make its first card the view's current
        // item, which takes focus.
        model: favorites.items
        maxCardWidth: 260
        delegate: Item {
            id: cell
            required property int index
            required property var item
            width: grid.cellWidth
            height: grid.cellHeight
            TvMovieCard {
                objectName: "mylist_card_" + cell.index
                x: grid.cardX(cell.index)
                width: grid.cardWidth
                height: grid.cardHeight
                item: cell.item
                titleMaxLines: 2
                showMediaTypeBadge: false
                autofocus: screen.autofocusFirst && cell.index === 0
                arrowLeft: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null
                action: () => screen.openDetail(cell.item)
            }
        }
        footer: Item { width: grid.width; height: 40 }
    }
}
