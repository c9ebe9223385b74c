import QtQuick
import App

// A titled horizontal row of poster cards (numbered cards when `isTop10`). It shows the items of
// `model` (a HomeRowModel, updated in place, so a refresh keeps every card and the focus); with
// none it takes no room, or shows `errorText` with a retry when one is given.
//   itemTap(item), itemFocus(item)   a card was activated / gained focus
//   returnToSidebar                  run on the left arrow from the first card
//   inset, titleSize                 the row's side insets and title size (a stage may differ)
//   cardNamePrefix                   when set, each card is named it + the item's key
//   cardsMade                        false holds back the cards (the row keeps its size)
Column {
    id: row

    property var skin: AppTheme.skin
    property string title: ""
    property var model: null
    property bool isTop10: false
    property var itemTap: null
    property var itemFocus: null
    property var returnToSidebar: null
    property string errorText: ""
    property var retry: null
    property string retryText: ""
    property real inset: 64
    property real titleSize: 19
    property string cardNamePrefix: ""
    property bool cardsMade: true

    readonly property int count: model ? model.count : 0
    readonly property bool failed: count === 0 && errorText !== ""
    // Sizes follow the row's own state, not `visible`, which also turns false while the page is
    // hidden: a hidden home would collapse and lose its scroll position.
    readonly property bool shown: count > 0 || failed
    readonly property ListView list: cards

    width: parent ? parent.width : 0
    visible: shown
    height: shown ? implicitHeight : 0

    MediaRowErrorState {
        width: row.width
        visible: row.failed
        height: row.failed ? implicitHeight : 0
        title: row.title
        message: row.errorText
        leftInset: row.inset
        rightInset: row.inset
        titleFontSize: row.titleSize
        retry: row.retry
        buttonBuilder: Component {
            HomeRetryButton { objectName: "rowRetry"; text: row.retryText }
        }
    }

    AppText {
        visible: !row.failed
        x: row.inset
        width: row.width - 2 * row.inset
        topPadding: 8
        bottomPadding: 8
        text: row.title
        elide: Text.ElideRight
        color: row.skin.textPrimary
        font.family: row.skin.displayFont
        font.pixelSize: row.titleSize
        font.weight: Font.Bold
        font.letterSpacing: 0.2
    }

    ListView {
        id: cards
        objectName: "rowCards"
        visible: !row.failed
        width: row.width
        height: row.failed ? 0 : (row.isTop10 ? 230 : 240)
        orientation: ListView.Horizontal
        leftMargin: row.inset
        rightMargin: row.inset
        topMargin: 8
        bottomMargin: 8
        spacing: 14
        cacheBuffer: 300
        clip: false
        boundsBehavior: Flickable.StopAtBounds
        highlightFollowsCurrentItem: false
        keyNavigationEnabled: false
        model: row.cardsMade ? row.model : null
        delegate: row.isTop10 ? top10Card : posterCard
    }

    Component {
        id: posterCard
        TvMovieCard {
            required property int index
            required property var model
            objectName: row.cardNamePrefix !== "" ? row.cardNamePrefix + model.itemKey : ""
            item: model.item
            action: () => { if (row.itemTap) row.itemTap(item) }
            arrowLeft: index === 0 ? row.returnToSidebar : null
            revealItem: row
            onFocusChange: focused => { if (focused && row.itemFocus) row.itemFocus(item) }
        }
    }
    Component {
        id: top10Card
        TvTop10Card {
            required property int index
            required property var model
            rank: index + 1
            item: model.item
            action: () => { if (row.itemTap) row.itemTap(item) }
            arrowLeft: index === 0 ? row.returnToSidebar : null
            revealItem: row
            onFocusChange: focused => { if (focused && row.itemFocus) row.itemFocus(item) }
        }
    }
}
