import QtQuick
import QtQuick.Controls
import App

// Browsing one media type ("movie", "tv", "anime", "asian_drama"): rows of filter chips above a
// grid of poster cards that grows page by page as the user scrolls. The filter, the items and
// the paging live in the media type's holder (FilteredBrowseModel), shared by every page of the
// media type; the page keeps only its scroll position. A card opens the title's detail page.
//
// Focus: the first chip takes initial focus only with autofocusFirst; left on the first chip of
// a row and on a grid line's first card returns to the navigation; right on the last chip of
// most rows is held; every other arrow is left to the shell's directional traversal.
FocusScope {
    id: screen

    property string mediaType: "movie"
    property string title: ""
    property string icon: ""
    property bool autofocusFirst: false
    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property alias browse: browseModel
    readonly property alias grid: grid

    readonly property real chipRadius: Math.max(2, Math.min(20, skin.controlRadius))

    // The item count at which a cell last asked for the next page: a failing page is asked
    // again by the next scroll, not by every redraw.
    property int _pageAskedAtCount: -1

    FilteredBrowseModel {
        id: browseModel
        mediaType: screen.mediaType
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }
    function _hold() {}

    function openDetail(item) {
        const navigator = Routes.navigatorOf(screen)
        const detail = TvShell.screenComponent("TvDetailScreen")
        if (navigator && detail) navigator.pushPage(detail, { item: item })
    }

    function _nearEnd() {
        return grid.contentY - grid.originY >= grid.contentHeight - grid.height - 400
    }
    function _pageFromScroll() {
        if (_nearEnd()) browseModel.loadNextPage()
    }
    function _pageFromCell(index) {
        const count = browseModel.items.count
        if (index < count - 8 || !browseModel.hasMore || browseModel.isLoadingMore || _pageAskedAtCount === count) return
        _pageAskedAtCount = count
        Routes.afterFrames(screen, 1, () => browseModel.loadNextPage())
    }

    // A decade chip's picker ({ label, first, last }); a chosen year sets the filter.
    function _openYearPicker(decade) {
        const navigator = Routes.navigatorOf(screen)
        if (!navigator) return
        navigator.showDialog(yearPicker, { decade: decade, chosenYear: browseModel.filter.year })
    }

    // The row whose first chip takes initial focus: the first one shown.
    readonly property int _firstShownRow: {
        const rows = browseModel.rows
        for (let i = 0; i < rows.length; ++i)
            if (rows[i].shown) return i
        return -1
    }

    // A Retry pressed on the error view keeps the view, and the focus on Retry, while the page
    // loads again; the first card, once made, then takes the focus from it, and ends the retry
    // (Retry keeps it when the load fails again).
    property bool _retrying: false
    property bool _wasLoading: false
    function _retry() {
        _retrying = true
        browseModel.retry()
    }
    Connections {
        target: browseModel
        function onChanged() {
            if (screen._wasLoading && !browseModel.isLoading && screen._retrying && browseModel.items.count === 0)
                Routes.afterFrames(screen, 2, () => { screen._retrying = false })
            screen._wasLoading = browseModel.isLoading
        }
    }

    PopGuard {
        canPop: false
        onPopRefused: screen._returnToSidebar()
    }

    Rectangle {
        anchors.fill: parent
        color: screen.skin.background
    }

    TvPosterGrid {
        id: grid
        anchors.fill: parent
        focus: true
        // One list for the page's life: a new model would make the first card current, and the
        // view hands its current item the focus, taking it from the chip the user just pressed.
        model: browseModel.items
        // A view at the top stays there when the header above the cards grows or shrinks (rows
        // arrive, the progress indicator goes); the view alone would keep its offset and show
        // the header part-way down.
        property real _lastOriginY: 0
        onOriginYChanged: {
            // At the top is anywhere within the top margin above the header.
            if (contentY <= _lastOriginY) contentY = originY - topMargin
            _lastOriginY = originY
        }
        // Only a move toward the end asks, after the change settles: the footer that a load
        // shows and hides moves the view too, and a failing page would be asked again by every
        // such move.
        property real _lastContentY: 0
        onContentYChanged: {
            const towardEnd = contentY > _lastContentY
            _lastContentY = contentY
            if (towardEnd) Qt.callLater(screen._pageFromScroll)
        }

        header: FocusScope {
            width: grid.width
            height: headerColumn.height
            focus: true

            Column {
                id: headerColumn
                x: 64
                width: parent.width - 128
                // The label column fits the longest row label of the language.
                readonly property real labelWidth: {
                    let widest = 0
                    for (const row of browseModel.rows) widest = Math.max(widest, labelMetrics.advanceWidth(row.label || ""))
                    return Math.max(80, Math.ceil(widest) + 16)
                }
                FontMetrics {
                    id: labelMetrics
                    font.family: screen.skin.bodyFont
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                topPadding: 28
                spacing: 0

                // Title line with the reset button at its end.
                Item {
                    width: parent.width
                    height: 64
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 14
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: screen.icon
                            font.family: "Material Icons"
                            font.pixelSize: 32
                            color: screen.skin.accent
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: screen.title
                            font.family: screen.skin.displayFont
                            font.pixelSize: 28
                            font.weight: Font.Black
                            color: screen.skin.textPrimary
                        }
                    }
                    TvFocusable {
                        id: resetButton
                        objectName: "browse_reset"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: resetRow.implicitWidth + 32
                        height: 44
                        radius: screen.chipRadius
                        focusScale: 1.05
                        action: () => browseModel.resetFilters()
                        Accessible.name: browseModel.texts.reset
                        Rectangle {
                            anchors.fill: parent
                            radius: resetButton.radius
                            color: screen.skin.surfaceRaised
                            border.width: 1
                            border.color: screen.skin.divider
                        }
                        Row {
                            id: resetRow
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
                                text: browseModel.texts.reset
                                font.family: screen.skin.bodyFont
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: screen.skin.textPrimary
                            }
                        }
                    }
                }

                Repeater {
                    id: rows
                    // The number of rows never changes for a media type, so a new selection
                    // keeps every chip (and the focus on it).
                    model: browseModel.rows.length
                    Item {
                        id: filterRow
                        required property int index
                        readonly property var row: browseModel.rows[index] || ({ chips: [] })
                        objectName: "browse_row_" + row.id
                        visible: row.shown
                        width: headerColumn.width
                        height: row.shown ? 56 + 6 : 0  // not `visible`: false too while the hub is hidden

                        AppText {
                            width: headerColumn.labelWidth
                            height: 56
                            verticalAlignment: Text.AlignVCenter
                            text: filterRow.row.label
                            elide: Text.ElideRight
                            font: labelMetrics.font
                            color: screen.skin.textSecondary
                        }
                        TvChipRow {
                            x: headerColumn.labelWidth
                            width: parent.width - headerColumn.labelWidth
                            Repeater {
                                model: filterRow.row.chips.length
                                FilterChip {
                                    required property int index
                                    readonly property var chip: filterRow.row.chips[index] || ({})
                                    objectName: "browse_chip_" + filterRow.row.id + "_" + index
                                    label: chip.label || ""
                                    selected: !!chip.selected
                                    autofocus: screen.autofocusFirst && index === 0
                                               && filterRow.index === screen._firstShownRow
                                    arrowLeft: index === 0 ? screen._returnToSidebar : null
                                    arrowRight: filterRow.row.holdsLastRight
                                                && index === filterRow.row.chips.length - 1 ? screen._hold : null
                                    action: () => {
                                        if (!browseModel.activateChip(filterRow.index, index) && chip.decade)
                                            screen._openYearPicker(chip.decade)
                                    }
                                }
                            }
                        }
                    }
                }

                // The body while there is no grid: loading, the failure with Retry, or nothing found.
                Item {
                    id: body
                    readonly property bool shown: browseModel.isLoading || browseModel.items.count === 0
                    readonly property bool failed: browseModel.items.count === 0
                                                   && (screen._retrying || (!browseModel.isLoading && browseModel.error !== ""))
                    visible: shown
                    width: parent.width
                    height: shown ? Math.max(200, screen.height - y - 28) : 0

                    BusyIndicator {
                        anchors.centerIn: parent
                        running: visible
                        visible: browseModel.isLoading && !body.failed
                    }
                    AppText {
                        anchors.centerIn: parent
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        visible: !browseModel.isLoading && !body.failed
                        text: browseModel.texts.empty
                        wrapMode: Text.Wrap
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 17
                        color: screen.skin.textSecondary
                    }
                    TvErrorView {
                        objectName: "browse_error"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: body.failed
                        // The screen's own words: a service's message is not for the viewer.
                        message: browseModel.texts.loadFailed
                        retryLabel: browseModel.texts.retry
                        onRetry: screen._retry()
                    }
                }
            }
        }

        delegate: Item {
            id: cell
            required property int index
            required property var item
            width: grid.cellWidth
            height: grid.cellHeight
            visible: !browseModel.isLoading
            TvMovieCard {
                objectName: "browse_card_" + cell.index
                x: grid.cardX(cell.index)
                width: grid.cardWidth
                height: grid.cardHeight
                item: cell.item
                titleMaxLines: 1
                showMediaTypeBadge: false
                arrowLeft: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null
                action: () => screen.openDetail(cell.item)
                // A retried load's first card takes the focus from Retry, which goes with the error
                // view: asked as an autofocus, it would wait for Retry to leave, and the nearest
                // chip could get the focus first (the card takes it from the chip as well).
                Component.onCompleted: {
                    if (!screen._retrying || cell.index !== 0) return
                    screen._retrying = false
                    if (screen.activeFocus) forceActiveFocus()
                }
            }
            Component.onCompleted: screen._pageFromCell(index)
        }

        footer: Item {
            width: grid.width
            height: 64 + (browseModel.isLoadingMore ? 48 : 0)
            Row {
                visible: browseModel.isLoadingMore
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                spacing: 12
                BusyIndicator {
                    width: 28
                    height: 28
                    running: browseModel.isLoadingMore
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: browseModel.texts.loadingMore
                    font.family: screen.skin.bodyFont
                    font.pixelSize: 14
                    color: screen.skin.textSecondary
                }
            }
        }
    }

    // A chip of a filter row: filled with the accent when selected.
    component FilterChip: TvFocusable {
        id: chip
        property string label: ""
        property bool selected: false
        property var accentColor: undefined
        readonly property color _accent: accentColor !== undefined ? accentColor : screen.skin.accent
        width: chipText.implicitWidth + 32
        height: 40
        radius: screen.chipRadius
        focusScale: 1.08
        focusColor: screen.skin.focusColor
        Accessible.name: label
        Accessible.checkable: true
        Accessible.checked: selected

        Rectangle {
            anchors.fill: parent
            radius: chip.radius
            color: chip.selected ? chip._accent : screen.skin.surfaceRaised
            // Selection is the fill alone: a border in the focus colour read as focus.
            border.width: chip.selected ? 0 : 1
            border.color: screen.skin.divider
            Behavior on color { ColorAnimation { duration: 150 } }
        }
        AppText {
            id: chipText
            anchors.centerIn: parent
            text: chip.label
            font.family: screen.skin.bodyFont
            font.pixelSize: 14
            font.weight: chip.selected ? Font.Bold : Font.Medium
            color: chip.selected ? screen.skin.onAccent : screen.skin.textPrimary
        }
    }

    Component {
        id: yearPicker
        BrowseYearPicker {
            skin: screen.skin
            cancelLabel: browseModel.texts.cancel
            titlePrefix: browseModel.texts.pickYear
            onPicked: year => browseModel.setYear(year)
        }
    }
}
