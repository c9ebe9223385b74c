import QtQuick
import App

// One home layout at a time: the classic home screen, or a stage made in its place with the
// home's inputs. Arrows move focus as the home screen moves it (the nearest control that way).
FocusScope {
    id: root
    width: 1280
    height: 720
    focus: true

    property string layout: "classic"
    property Item shown: null
    property var events: []
    property var channels: []

    Keys.onPressed: event => {
        const next = TvFocus.nextInDirection(root, Routes.activeFocusItem(root), event.key)
        if (next) next.forceActiveFocus(Qt.TabFocusReason)
        event.accepted = true
    }

    Component {
        id: classic
        TvHomeScreen { anchors.fill: parent; focus: true }
    }

    function show(type) {
        if (shown) shown.destroy()
        layout = type
        const component = type === "classic" ? classic : HomeFeed.screenComponent(type)
        shown = component.createObject(root, type === "classic" ? {} : {
            feedState: HomeFeed,
            historyItems: HomeFeed.historyRow,
            liveEvents: events,
            recentChannels: channels,
            openDetail: item => {},
            returnToSidebar: () => {},
            openSportsEvent: event => {},
            openIptvChannel: channel => {},
            retrySection: name => {},
            focus: true
        })
        shown.anchors.fill = root
        Qt.callLater(() => {
            const first = TvFocus.firstFocusableIn(shown)
            if (first && !Routes.activeFocusItem(root)) first.forceActiveFocus()
        })
    }
    // For the ambient stage: every press lands on a shelf card, which re-tints the glow.
    function focusShelf() {
        if (shown.shelfList && shown.shelfList.itemAtIndex(0)) shown.shelfList.itemAtIndex(0).card.forceActiveFocus()
    }
    Component.onCompleted: show("classic")
}
