import QtQuick
import App

// The watch history as landscape cards, newest first, each with its saved progress; the bars
// follow every change of the playback box while the row is shown.
Column {
    id: row

    property var skin: AppTheme.skin
    property string title: ""
    property var model: null          // a HomeRowModel of the history
    property var itemTap: null
    property var itemFocus: null
    property var returnToSidebar: null
    readonly property int count: model ? model.count : 0
    readonly property ListView list: cards

    width: parent ? parent.width : 0
    visible: count > 0
    height: count > 0 ? implicitHeight : 0  // not `visible`: false too while the page is hidden

    Row {
        x: 64
        topPadding: 8
        bottomPadding: 8
        spacing: 8
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: "history"
            font.family: "Material Icons"
            font.pixelSize: 22
            color: row.skin.accent
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            color: row.skin.textPrimary
            font.family: row.skin.displayFont
            font.pixelSize: 19
            font.weight: Font.Bold
            font.letterSpacing: 0.2
        }
    }

    ListView {
        id: cards
        objectName: "historyCards"
        width: row.width
        height: 190
        orientation: ListView.Horizontal
        leftMargin: 64
        rightMargin: 64
        topMargin: 8
        bottomMargin: 8
        spacing: 14
        cacheBuffer: 300
        clip: false
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        model: row.model
        delegate: TvFocusable {
            id: card
            required property int index
            required property var model
            readonly property var item: model.item
            readonly property var facts: HomeFeed.facts(item)
            // Read again at every change of the playback box.
            readonly property var fraction: HomeFeed.watchFraction(item, HomeFeed.playbackRevision)

            width: 240
            height: 160
            radius: 6
            focusScale: 1.1
            focusColor: skin.focusColor
            focusBorderWidth: 3
            showShadow: true
            revealItem: row
            action: () => { if (row.itemTap) row.itemTap(card.item) }
            arrowLeft: index === 0 ? row.returnToSidebar : null
            onFocusChange: focused => { if (focused && row.itemFocus) row.itemFocus(card.item) }
            Accessible.name: facts.title || ""

            RoundedClip {
                anchors.fill: parent
                radius: 6
                Rectangle { anchors.fill: parent; color: card.skin.surface }
                Image {
                    id: backdrop
                    anchors.fill: parent
                    source: card.facts.backdropUrl || ""
                    fillMode: Image.PreserveAspectCrop
                    sourceSize: Qt.size(400, 225)
                    asynchronous: true
                    visible: status === Image.Ready
                }
                Image {
                    anchors.fill: parent
                    source: backdrop.status === Image.Error || backdrop.source == "" ? (card.facts.posterUrl || "") : ""
                    fillMode: Image.PreserveAspectCrop
                    sourceSize: Qt.size(400, 225)
                    asynchronous: true
                    visible: status === Image.Ready
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 44
                    height: 44
                    radius: 22
                    color: Qt.rgba(0, 0, 0, 0.6)
                    border.width: 1.5
                    border.color: "white"
                    AppText {
                        anchors.centerIn: parent
                        text: "play_arrow"
                        font.family: "Material Icons"
                        font.pixelSize: 28
                        color: "white"
                    }
                }
                Column {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    Rectangle {
                        width: parent.width
                        height: titleText.implicitHeight + 10
                        color: Qt.rgba(0, 0, 0, 0.75)
                        AppText {
                            id: titleText
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            verticalAlignment: Text.AlignVCenter
                            text: card.facts.title || ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: "white"
                            font.family: card.skin.bodyFont
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                    Rectangle {
                        objectName: "progressTrack"
                        width: parent.width
                        height: 3.5
                        visible: card.fraction !== undefined
                        color: Qt.rgba(1, 1, 1, 0.24)
                        Rectangle {
                            objectName: "progressFill"
                            width: parent.width * (card.fraction || 0)
                            height: parent.height
                            color: card.skin.accent
                        }
                    }
                }
            }
        }
    }
}
