import QtQuick

// The same cards as bare ListViews: 10 rows of 20 posters and a row of 500 landscape cards.
Flickable {
    id: page
    width: 1280
    height: 720
    contentHeight: column.height
    readonly property Flickable page: page
    property var rows: []         // [{ posters: [url...], titles: [...] }] from the bench
    property var history: []      // [{ backdrop, title }]
    function rowLists() {
        const out = [historyList]
        for (let i = 0; i < repeater.count; ++i) out.push(repeater.itemAt(i).list)
        return out
    }
    Column {
        id: column
        width: page.width
        Item { width: 1; height: 520 }
        ListView {
            id: historyList
            width: page.width
            height: 190
            orientation: ListView.Horizontal
            spacing: 14
            leftMargin: 64
            cacheBuffer: 300
            model: page.history
            delegate: Rectangle {
                required property var modelData
                width: 240; height: 160; radius: 6; color: "#1b1b1f"
                Image { anchors.fill: parent; source: modelData.backdrop; fillMode: Image.PreserveAspectCrop
                        sourceSize: Qt.size(400, 225); asynchronous: true }
                Text { anchors.bottom: parent.bottom; text: modelData.title; color: "white" }
            }
        }
        Repeater {
            id: repeater
            model: page.rows
            Column {
                required property var modelData
                readonly property ListView list: cards
                width: page.width
                Text { x: 64; text: modelData.title; color: "white"; font.pixelSize: 19; font.bold: true }
                ListView {
                    id: cards
                    width: page.width
                    height: 240
                    orientation: ListView.Horizontal
                    spacing: 14
                    leftMargin: 64
                    cacheBuffer: 300
                    model: modelData.items
                    delegate: Rectangle {
                        required property var modelData
                        width: 150; height: 225; radius: 6; color: "#1b1b1f"
                        Image { anchors.fill: parent; source: modelData.poster; fillMode: Image.PreserveAspectCrop
                                sourceSize: Qt.size(300, 450); asynchronous: true }
                        Text { anchors.bottom: parent.bottom; text: modelData.title; color: "white" }
                    }
                }
            }
        }
    }
}
