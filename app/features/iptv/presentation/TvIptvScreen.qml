import QtQuick
import QtQuick.Controls
import QtQuick.Window
import App

// Live TV: the playlist's channels as a grid of logo cards, narrowed by group and by a typed text;
// a channel plays and joins the recent channels. Header, search row and group row stay in place;
// only the content below them scrolls. The holder (IptvModel) goes with the page.
//
// Focus: the "All" chip takes initial focus only with autofocusFirst; left on it and on a grid
// line's first card returns to the navigation; right on the last chip is held. Back returns to the
// navigation.
FocusScope {
    id: screen

    property bool autofocusFirst: false
    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property alias iptv: iptvModel
    readonly property alias grid: grid
    readonly property var t: iptvModel.texts
    // The window's width decides the columns: 5 from 1,600, else 4.
    property real windowWidth: Window.width
    readonly property int columns: windowWidth >= 1600 ? 5 : 4
    readonly property real sideMargin: 48
    readonly property real chipRadius: Math.max(2, Math.min(20, skin.controlRadius))
    property bool _settingText: false

    IptvModel {
        id: iptvModel
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }
    function _hold() {}
    function openChannel(index) { return iptvModel.openChannel(index, screen) }

    function _activateSearchInput() {
        input.forceActiveFocus()
        Qt.inputMethod.show()
    }
    function _leaveInput() {
        Qt.inputMethod.hide()
        input.focus = false
        searchBar.forceActiveFocus()
    }
    function _clearSearch() {
        _settingText = true
        input.text = ""
        _settingText = false
        iptvModel.setSearchQuery("")
    }

    PopGuard {
        canPop: false
        onPopRefused: screen._returnToSidebar()
    }

    Rectangle {
        anchors.fill: parent
        color: screen.skin.background
    }

    Column {
        id: top
        x: screen.sideMargin
        width: screen.width - 2 * screen.sideMargin
        topPadding: 24
        spacing: 14

        Item {
            width: parent.width
            height: 48
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "live_tv"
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
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: countText.implicitWidth + 16
                    height: 24
                    radius: 6
                    color: screen.skin.surface
                    border.width: 1
                    border.color: screen.skin.divider
                    AppText {
                        id: countText
                        objectName: "iptv_count"
                        anchors.centerIn: parent
                        text: iptvModel.channels.count + screen.t.channels
                        font.family: screen.skin.monoFont
                        font.pixelSize: 12
                        color: screen.skin.textMuted
                    }
                }
            }
            TvFocusable {
                id: refreshButton
                objectName: "iptv_refresh"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: refreshRow.implicitWidth + 28
                height: 40
                radius: screen.chipRadius
                focusScale: 1.05
                arrowRight: screen._hold
                action: () => iptvModel.loadChannels(true)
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

        // The search field and its clear button.
        Item {
            width: parent.width
            height: 48
            TvFocusable {
                id: searchBar
                objectName: "iptv_search"
                width: parent.width - clearButton.width - 12
                height: 48
                radius: screen.chipRadius
                focusScale: 1.02
                action: screen._activateSearchInput
                Accessible.role: Accessible.EditableText
                Accessible.name: screen.t.search
                Rectangle {
                    anchors.fill: parent
                    radius: searchBar.radius
                    color: screen.skin.surface
                    border.width: input.activeFocus ? 2 : 1
                    border.color: input.activeFocus ? screen.skin.accent : screen.skin.divider
                }
                AppText {
                    id: searchIcon
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "search"
                    font.family: "Material Icons"
                    font.pixelSize: 22
                    color: screen.skin.textSecondary
                }
                TextInput {
                    id: input
                    objectName: "iptv_search_input"
                    anchors.left: searchIcon.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    clip: true
                    activeFocusOnTab: false
                    font.family: screen.skin.bodyFont
                    font.pixelSize: 16
                    color: screen.skin.textPrimary
                    selectionColor: screen.skin.accent
                    selectedTextColor: screen.skin.onAccent
                    inputMethodHints: Qt.ImhNoPredictiveText
                    onTextChanged: if (!screen._settingText) iptvModel.setSearchQuery(text)
                    Keys.onPressed: event => {
                        switch (event.key) {
                        case Qt.Key_Down: case Qt.Key_Up: case Qt.Key_Escape: case Qt.Key_Back:
                        case Qt.Key_Return: case Qt.Key_Enter:
                            event.accepted = true
                            screen._leaveInput()
                            return
                        }
                    }
                    AppText {
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        visible: input.text.length === 0
                        text: screen.t.search
                        elide: Text.ElideRight
                        font: input.font
                        color: screen.skin.textMuted
                    }
                }
            }
            TvFocusable {
                id: clearButton
                objectName: "iptv_clear"
                anchors.right: parent.right
                width: 48
                height: 48
                radius: screen.chipRadius
                focusScale: 1.05
                arrowRight: screen._hold
                action: screen._clearSearch
                Accessible.name: "clear"
                Rectangle {
                    anchors.fill: parent
                    radius: clearButton.radius
                    color: screen.skin.surface
                    border.width: 1
                    border.color: screen.skin.divider
                }
                AppText {
                    anchors.centerIn: parent
                    text: "clear"
                    font.family: "Material Icons"
                    font.pixelSize: 22
                    color: screen.skin.textSecondary
                }
            }
        }

        TvChipRow {
            objectName: "iptv_groups"
            Repeater {
                model: ["All"].concat(iptvModel.groups)
                TvFilterChip {
                    required property int index
                    required property string modelData
                    objectName: "iptv_group_" + index
                    label: index === 0 ? screen.t.all : modelData
                    selected: modelData === iptvModel.selectedGroup
                    autofocus: screen.autofocusFirst && index === 0
                    arrowLeft: index === 0 ? screen._returnToSidebar : null
                    arrowRight: index === iptvModel.groups.length ? screen._hold : null
                    action: () => iptvModel.selectGroup(modelData)
                }
            }
        }
    }

    // The content below the fixed rows.
    Item {
        id: content
        anchors.top: top.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        readonly property bool failed: !iptvModel.isLoading && iptvModel.error !== ""

        BusyIndicator {
            objectName: "iptv_loading"
            anchors.centerIn: parent
            running: iptvModel.isLoading
            visible: iptvModel.isLoading
        }
        TvErrorView {
            objectName: "iptv_error"
            anchors.centerIn: parent
            width: parent.width - 2 * screen.sideMargin
            visible: content.failed
            message: iptvModel.error
            retryLabel: screen.t.retry
            onRetry: iptvModel.loadChannels(true)
        }
        AppText {
            objectName: "iptv_empty"
            anchors.centerIn: parent
            visible: !iptvModel.isLoading && !content.failed && iptvModel.channels.count === 0
            text: screen.t.empty
            font.family: screen.skin.bodyFont
            font.pixelSize: 16
            color: screen.skin.textSecondary
        }

        GridView {
            id: grid
            anchors.fill: parent
            visible: !iptvModel.isLoading && !content.failed
            // One model for the page's life (empty while loading or failed): a new model would make
            // its first card the view's current item and take focus from the controls above.
            model: iptvModel.channels
            readonly property real innerWidth: Math.max(0, width - 2 * screen.sideMargin)
            readonly property real cardWidth: Math.max(0, (innerWidth - 16 * (screen.columns - 1)) / screen.columns)
            readonly property real cardHeight: cardWidth * 9 / 16
            cellWidth: width / screen.columns
            cellHeight: cardHeight + 16
            cacheBuffer: Math.max(0, Math.ceil(cellHeight * 2))
            keyNavigationEnabled: false
            currentIndex: -1
            highlightFollowsCurrentItem: false
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            function columnOf(index) { return index % screen.columns }
            function cardX(index) {
                const column = columnOf(index)
                return screen.sideMargin + column * (cardWidth + 16) - column * cellWidth
            }

            delegate: Item {
                id: cell
                required property int index
                required property string name
                required property string group
                required property string number
                required property string logo
                width: grid.cellWidth
                height: grid.cellHeight
                IptvChannelCard {
                    objectName: "iptv_card_" + cell.index
                    x: grid.cardX(cell.index)
                    y: 4
                    width: grid.cardWidth
                    height: grid.cardHeight
                    name: cell.name
                    group: cell.group
                    number: cell.number
                    logo: cell.logo
                    arrowLeft: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null
                    action: () => screen.openChannel(cell.index)
                }
            }
            footer: Item { width: grid.width; height: 32 }
        }
    }
}
