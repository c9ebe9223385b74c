import QtQuick
import App

// The watch history, newest first, as a grid of poster cards with a Clear button; a card opens
// the title's detail page. The list follows its holder, so a title watched elsewhere is listed
// at once.
//
// Focus: the first card takes initial focus only with autofocusFirst; left on a grid line's first
// card returns to the navigation, and so does Clear once the history is gone. Back returns to
// the navigation.
FocusScope {
    id: screen

    property bool autofocusFirst: false
    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property alias library: history
    readonly property alias grid: grid
    readonly property var t: history.texts

    LibraryListModel {
        id: history
        list: "history"
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }
    function openDetail(item) {
        const navigator = Routes.navigatorOf(screen)
        const detail = TvShell.screenComponent("TvDetailScreen")
        if (navigator && detail) navigator.pushPage(detail, { item: item })
    }
    // No confirmation; the focused button goes with the list, so focus returns to the navigation.
    function clear() {
        history.clearHistory()
        _returnToSidebar()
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
        icon: "history"
        title: screen.t.title
        badge: screen.t.badge

        TvFocusable {
            id: clearButton
            objectName: "history_clear"
            visible: history.count > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: clearRow.implicitWidth + 28
            height: 40
            radius: Math.max(2, Math.min(20, screen.skin.controlRadius))
            focusScale: 1.05
            action: screen.clear
            Accessible.name: screen.t.clear
            Rectangle {
                anchors.fill: parent
                radius: clearButton.radius
                color: screen.skin.surface
                border.width: 1
                border.color: screen.skin.divider
            }
            Row {
                id: clearRow
                anchors.centerIn: parent
                spacing: 8
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "delete_outline"
                    font.family: "Material Icons"
                    font.pixelSize: 18
                    color: screen.skin.textSecondary
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: screen.t.clear
                    font.family: screen.skin.bodyFont
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: screen.skin.textPrimary
                }
            }
        }
    }

    LibraryEmptyView {
        objectName: "history_empty"
        anchors.centerIn: parent
        width: screen.width - 128
        visible: history.count === 0
        icon: "history_toggle_off"
        text: screen.t.empty
    }

    TvPosterGrid {
        id: grid
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: history.count > 0
        model: history.items
        maxCardWidth: 220
        delegate: Item {
            id: cell
            required property int index
            required property var item
            width: grid.cellWidth
            height: grid.cellHeight
            TvMovieCard {
                objectName: "history_card_" + cell.index
                x: grid.cardX(cell.index)
                width: grid.cardWidth
                height: grid.cardHeight
                item: cell.item
                titleMaxLines: 1
                showMediaTypeBadge: false
                autofocus: screen.autofocusFirst && cell.index === 0
                arrowLeft: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null
                action: () => screen.openDetail(cell.item)
            }
        }
        footer: Item { width: grid.width; height: 40 }
    }
}
