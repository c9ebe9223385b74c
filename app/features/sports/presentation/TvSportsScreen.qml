import QtQuick
import QtQuick.Controls
import App

// Live sports: the events of one category, narrowed by league and to live events, as a grid of
// event cards; a live event plays. Header, category row and league row scroll away with the
// grid. The holder (SportsModel) goes with the page.
//
// Focus: the first category chip takes initial focus only with autofocusFirst; left on the first
// chip of a row and on a grid line's first card returns to the navigation; right on the last chip
// of a row is held. Back returns to the navigation, or, on a page pushed without a way back to
// it, pops the page.
FocusScope {
    id: screen

    property bool autofocusFirst: false
    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property alias sports: sportsModel
    readonly property alias grid: grid
    readonly property var t: sportsModel.texts

    // The focused card's index; -1 while no card has focus.
    property int focusedIndex: -1

    readonly property real sideMargin: 48
    readonly property real innerWidth: Math.max(0, width - 2 * sideMargin)
    readonly property int columns: Math.max(1, Math.ceil(innerWidth / 400))
    readonly property real cardWidth: Math.min(380, Math.max(0, (innerWidth - 20 * (columns - 1)) / columns))
    readonly property real cardHeight: cardWidth / 1.6

    SportsModel {
        id: sportsModel
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }
    function _hold() {}
    function openEvent(index) { return sportsModel.openEvent(index, screen) }

    PopGuard {
        canPop: !screen.returnToSidebar
        onPopRefused: screen._returnToSidebar()
    }

    Rectangle {
        anchors.fill: parent
        color: screen.skin.background
    }

    GridView {
        id: grid
        anchors.fill: parent
        focus: true
        // One model for the page's life (it shows nothing while loading or failed): a new model
        // would make its first card the view's current item and take focus from the chips.
        model: sportsModel.events
        cellWidth: width / screen.columns
        cellHeight: screen.cardHeight + 20
        cacheBuffer: Math.max(0, Math.ceil(cellHeight * 2))
        keyNavigationEnabled: false
        currentIndex: -1
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        function columnOf(index) { return index % screen.columns }
        function cardX(index) {
            const column = columnOf(index)
            return screen.sideMargin + column * (screen.cardWidth + 20) - column * cellWidth
        }

        header: FocusScope {
            width: grid.width
            height: headerColumn.height
            focus: true

            Column {
                id: headerColumn
                x: screen.sideMargin
                width: parent.width - 2 * screen.sideMargin
                topPadding: 24
                // The cards keep clear of the chips above them.
                bottomPadding: 20
                spacing: 4

                Item {
                    width: parent.width
                    height: 56
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "sports_basketball"
                            font.family: "Material Icons"
                            font.pixelSize: 32
                            color: screen.skin.accent
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: screen.t.title
                            font.family: screen.skin.displayFont
                            font.pixelSize: 28
                            font.weight: Font.Bold
                            color: screen.skin.textPrimary
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        TvFocusable {
                            id: livePill
                            objectName: "sports_live_only"
                            width: liveRow.implicitWidth + 28
                            height: 40
                            radius: 20
                            focusScale: 1.05
                            action: () => sportsModel.toggleLiveOnly()
                            Accessible.name: screen.t.liveOnly
                            Accessible.checkable: true
                            Accessible.checked: sportsModel.liveOnly
                            Rectangle {
                                anchors.fill: parent
                                radius: livePill.radius
                                color: sportsModel.liveOnly ? screen.skin.live : screen.skin.surface
                                border.width: sportsModel.liveOnly ? 0 : 1
                                border.color: screen.skin.divider
                            }
                            Row {
                                id: liveRow
                                anchors.centerIn: parent
                                spacing: 8
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 8
                                    height: 8
                                    radius: 4
                                    color: sportsModel.liveOnly ? screen.skin.onAccent : screen.skin.live
                                }
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: screen.t.liveOnly
                                    font.family: screen.skin.bodyFont
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: sportsModel.liveOnly ? screen.skin.onAccent : screen.skin.textPrimary
                                }
                            }
                        }
                        TvFocusable {
                            id: refreshButton
                            objectName: "sports_refresh"
                            width: refreshRow.implicitWidth + 28
                            height: 40
                            radius: Math.max(2, Math.min(20, screen.skin.controlRadius))
                            focusScale: 1.05
                            arrowRight: screen._hold
                            action: () => sportsModel.refresh()
                            Accessible.name: screen.t.refresh
                            Rectangle {
                                anchors.fill: parent
                                radius: refreshButton.radius
                                color: screen.skin.surface
                                border.width: 1
                                border.color: screen.skin.divider
                            }
                            Row {
                                id: refreshRow
                                anchors.centerIn: parent
                                spacing: 8
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "refresh"
                                    font.family: "Material Icons"
                                    font.pixelSize: 18
                                    color: screen.skin.textSecondary
                                }
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: screen.t.refresh
                                    font.family: screen.skin.bodyFont
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: screen.skin.textPrimary
                                }
                            }
                        }
                    }
                }

                TvChipRow {
                    objectName: "sports_categories"
                    Repeater {
                        model: sportsModel.categories
                        TvFilterChip {
                            required property int index
                            required property var modelData
                            objectName: "sports_category_" + modelData.id
                            label: modelData.label
                            icon: modelData.icon
                            selected: modelData.id === sportsModel.selectedCategory
                            autofocus: screen.autofocusFirst && index === 0
                            arrowLeft: index === 0 ? screen._returnToSidebar : null
                            arrowRight: index === sportsModel.categories.length - 1 ? screen._hold : null
                            action: () => sportsModel.selectCategory(modelData.id)
                        }
                    }
                }

                TvChipRow {
                    objectName: "sports_leagues"
                    visible: sportsModel.leagues.length > 0
                    height: sportsModel.leagues.length > 0 ? 56 : 0  // not `visible`: false too while hidden
                    Repeater {
                        model: sportsModel.leagues.length > 0 ? ["all"].concat(sportsModel.leagues) : []
                        TvFilterChip {
                            required property int index
                            required property string modelData
                            objectName: "sports_league_" + index
                            label: index === 0 ? screen.t.all : modelData
                            selected: modelData === sportsModel.selectedLeague
                            arrowLeft: index === 0 ? screen._returnToSidebar : null
                            arrowRight: index === sportsModel.leagues.length ? screen._hold : null
                            action: () => sportsModel.selectLeague(modelData)
                        }
                    }
                }

                // The content while there is no grid: loading, the failure with Retry, or nothing.
                Item {
                    id: body
                    readonly property bool failed: !sportsModel.isLoading && sportsModel.error !== ""
                    readonly property bool shown: sportsModel.isLoading || failed || sportsModel.events.count === 0
                    visible: shown
                    width: parent.width
                    height: shown ? Math.max(220, screen.height - y - 24) : 0

                    BusyIndicator {
                        objectName: "sports_loading"
                        anchors.centerIn: parent
                        running: sportsModel.isLoading
                        visible: sportsModel.isLoading
                        palette.dark: screen.skin.accent
                    }
                    Column {
                        objectName: "sports_empty"
                        anchors.centerIn: parent
                        width: parent.width
                        spacing: 12
                        visible: !sportsModel.isLoading && !body.failed
                        AppText {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "sports"
                            font.family: "Material Icons"
                            font.pixelSize: 48
                            color: screen.skin.textMuted
                        }
                        AppText {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: screen.t.empty
                            wrapMode: Text.Wrap
                            font.family: screen.skin.bodyFont
                            font.pixelSize: 16
                            color: screen.skin.textSecondary
                        }
                    }
                    TvErrorView {
                        objectName: "sports_error"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: body.failed
                        message: sportsModel.error
                        retryLabel: screen.t.retry
                        onRetry: sportsModel.refresh()
                    }
                }
            }
        }

        delegate: Item {
            id: cell
            required property int index
            required property string name
            required property string league
            required property bool live
            required property var viewers
            required property string kickoff
            required property int sourceCount
            required property string thumbnail
            width: grid.cellWidth
            height: grid.cellHeight

            SportsEventCard {
                objectName: "sports_card_" + cell.index
                x: grid.cardX(cell.index)
                width: screen.cardWidth
                height: screen.cardHeight
                name: cell.name
                league: cell.league
                live: cell.live
                viewers: Number(cell.viewers)
                kickoff: cell.kickoff
                sourceCount: cell.sourceCount
                thumbnail: cell.thumbnail
                liveLabel: screen.t.live
                arrowLeft: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null
                action: () => screen.openEvent(cell.index)
                onFocusChange: focused => {
                    if (!screen) return  // the page is going away
                    if (focused) screen.focusedIndex = cell.index
                    else if (screen.focusedIndex === cell.index) screen.focusedIndex = -1
                }
            }
        }

        footer: Item { width: grid.width; height: 48 }
    }
}
