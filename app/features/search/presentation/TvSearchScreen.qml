import QtQuick
import QtQuick.Controls
import App

// The search page: a search bar around a text input, the two scope chips, suggested queries and
// the results as a grid of poster cards. The holder (SearchModel) searches 400 ms after the last
// keystroke and shows only the latest query's answer; a card opens the title's detail page.
//
// The bar takes initial focus; activating it puts focus in the input and asks for the on-screen
// keyboard. In the input, down, escape and back return to the bar, enter searches at once and
// returns to the bar, and a keyboard that closes (the bottom inset falling to 0) returns to the
// bar too. Left on the bar, the first scope chip, the first suggestion and a grid line's first
// card returns to the navigation.
FocusScope {
    id: screen

    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property alias search: searchModel
    readonly property alias searchBar: bar
    readonly property alias input: input
    readonly property alias grid: grid
    // The view's bottom inset: the on-screen keyboard's height. Tests may set it.
    property real bottomInset: Qt.inputMethod.keyboardRectangle.height
    property real _lastBottomInset: 0
    property bool _settingText: false

    SearchModel {
        id: searchModel
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }

    function _activateSearchInput() {
        input.forceActiveFocus()
        Qt.inputMethod.show()
    }
    // Focus leaves the input for the bar itself (the input is inside the bar, which would
    // otherwise hand focus straight back to it).
    function _focusBar() {
        input.focus = false
        bar.forceActiveFocus()
    }
    function _leaveInput() {
        Qt.inputMethod.hide()
        _focusBar()
    }
    function _setInputText(text) {
        _settingText = true
        input.text = text
        _settingText = false
    }
    function _clearInput() {
        _setInputText("")
        searchModel.clear()
    }
    function _selectScope(scope) { searchModel.selectScope(scope) }
    function _searchSuggestion(text) {
        _setInputText(text)
        searchModel.executeSearch(text)
    }
    function openDetail(item) {
        const navigator = Routes.navigatorOf(screen)
        const detail = TvShell.screenComponent("TvDetailScreen")
        if (navigator && detail) navigator.pushPage(detail, { item: item })
    }

    onBottomInsetChanged: {
        if (_lastBottomInset > 0 && bottomInset === 0 && input.activeFocus) _focusBar()
        _lastBottomInset = bottomInset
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
        x: 64
        y: 32
        width: screen.width - 128
        spacing: 18

        TvFocusable {
            id: bar
            objectName: "search_bar"
            width: parent.width
            height: 60
            radius: Math.max(2, Math.min(20, screen.skin.controlRadius))
            focusScale: 1.02
            autofocus: true
            arrowLeft: screen._returnToSidebar
            action: screen._activateSearchInput
            Accessible.role: Accessible.EditableText
            Accessible.name: searchModel.texts.hint

            Rectangle {
                anchors.fill: parent
                radius: bar.radius
                color: screen.skin.surface
                border.width: input.activeFocus ? 2 : 1
                border.color: input.activeFocus ? screen.skin.accent : screen.skin.divider
            }
            AppText {
                id: searchIcon
                x: 18
                anchors.verticalCenter: parent.verticalCenter
                text: "search"
                font.family: "Material Icons"
                font.pixelSize: 24
                color: screen.skin.textSecondary
            }
            TextInput {
                id: input
                objectName: "search_input"
                anchors.left: searchIcon.right
                anchors.leftMargin: 14
                anchors.right: clearButton.visible ? clearButton.left : parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                activeFocusOnTab: false
                font.family: screen.skin.bodyFont
                font.pixelSize: 18
                color: screen.skin.textPrimary
                selectionColor: screen.skin.accent
                selectedTextColor: screen.skin.onAccent
                inputMethodHints: Qt.ImhNoPredictiveText
                onTextChanged: if (!screen._settingText) searchModel.changeQuery(text)
                Keys.onPressed: event => {
                    switch (event.key) {
                    case Qt.Key_Down: case Qt.Key_Escape: case Qt.Key_Back:
                        event.accepted = true
                        screen._leaveInput()
                        return
                    case Qt.Key_Return: case Qt.Key_Enter:
                        event.accepted = true
                        Qt.inputMethod.hide()
                        searchModel.executeSearch(text)
                        screen._focusBar()
                        return
                    }
                }

                AppText {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: input.text.length === 0
                    text: searchModel.texts.hint
                    elide: Text.ElideRight
                    font: input.font
                    color: screen.skin.textMuted
                }
            }
            TvFocusable {
                id: clearButton
                objectName: "search_clear"
                visible: input.text.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                radius: 20
                focusScale: 1.1
                action: screen._clearInput
                Accessible.name: searchModel.texts.clear
                ToolTip.visible: hovered || focused
                ToolTip.text: searchModel.texts.clear
                ToolTip.delay: 500
                AppText {
                    anchors.centerIn: parent
                    text: "close"
                    font.family: "Material Icons"
                    font.pixelSize: 22
                    color: screen.skin.textSecondary
                }
            }
        }

        Row {
            id: scopes
            spacing: 12
            Repeater {
                model: ["moviesAndTv", "anime"]
                Chip {
                    required property string modelData
                    required property int index
                    objectName: "search_scope_" + modelData
                    label: searchModel.texts["chip." + modelData]
                    selected: searchModel.scope === modelData
                    focusScale: 1.06
                    arrowLeft: index === 0 ? screen._returnToSidebar : null
                    action: () => screen._selectScope(modelData)
                }
            }
        }

        TvChipRow {
            id: suggestionScroller
            spacing: 16
            Repeater {
                model: searchModel.suggestions
                Chip {
                    required property string modelData
                    required property int index
                    objectName: "search_suggestion_" + index
                    label: modelData
                    focusScale: 1.08
                    arrowLeft: index === 0 ? screen._returnToSidebar : null
                    action: () => screen._searchSuggestion(modelData)
                }
            }
        }
    }

    // Below the controls: loading, nothing found (or the failure with Retry), the results, or
    // the scope's prompt before any query.
    Item {
        id: body
        anchors.top: top.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        readonly property bool hasQuery: searchModel.query !== ""
        readonly property bool hasResults: searchModel.results.count > 0

        BusyIndicator {
            anchors.centerIn: parent
            running: searchModel.isLoading
            visible: searchModel.isLoading
        }
        Column {
            anchors.centerIn: parent
            width: parent.width - 128
            spacing: 14
            visible: !searchModel.isLoading && body.hasQuery && !body.hasResults && searchModel.error === ""
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "movie"
                font.family: "Material Icons"
                font.pixelSize: 64
                color: screen.skin.textMuted
                opacity: 0.5
            }
            AppText {
                objectName: "search_no_results"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: searchModel.noResults
                wrapMode: Text.Wrap
                font.family: screen.skin.bodyFont
                font.pixelSize: 18
                color: screen.skin.textSecondary
            }
        }
        TvErrorView {
            objectName: "search_error"
            anchors.centerIn: parent
            width: parent.width - 128
            visible: !searchModel.isLoading && body.hasQuery && !body.hasResults && searchModel.error !== ""
            message: searchModel.error
            retryLabel: searchModel.texts.retry
            onRetry: searchModel.executeSearch(searchModel.query)
        }
        Column {
            anchors.centerIn: parent
            spacing: 10
            visible: !searchModel.isLoading && !body.hasQuery
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: searchModel.texts.prompt
                font.family: screen.skin.displayFont
                font.pixelSize: 24
                font.weight: Font.Bold
                color: screen.skin.textPrimary
            }
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: searchModel.texts.promptHint
                font.family: screen.skin.bodyFont
                font.pixelSize: 16
                color: screen.skin.textSecondary
            }
        }

        TvPosterGrid {
            id: grid
            anchors.fill: parent
            visible: !searchModel.isLoading && body.hasResults
            model: searchModel.results
            delegate: Item {
                id: cell
                required property int index
                required property var item
                width: grid.cellWidth
                height: grid.cellHeight
                TvMovieCard {
                    objectName: "search_card_" + cell.index
                    x: grid.cardX(cell.index)
                    width: grid.cardWidth
                    height: grid.cardHeight
                    item: cell.item
                    titleMaxLines: 1
                    showMediaTypeBadge: false
                    arrowLeft: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null
                    action: () => screen.openDetail(cell.item)
                }
            }
        }
    }

    // A scope or suggestion chip: filled with the accent when selected.
    component Chip: TvFocusable {
        id: chip
        property string label: ""
        property bool selected: false
        width: chipText.implicitWidth + 32
        height: 40
        radius: Math.max(2, Math.min(20, screen.skin.controlRadius))
        Accessible.name: label
        Rectangle {
            anchors.fill: parent
            radius: chip.radius
            color: chip.selected ? screen.skin.accent : screen.skin.surfaceRaised
            border.width: chip.selected ? 0 : 1
            border.color: screen.skin.divider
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
}
