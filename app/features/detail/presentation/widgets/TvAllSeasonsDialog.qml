import QtQuick
import QtQuick.Controls
import App

// Select Season: a tile per season, the shown one in the accent colour. Choosing a tile closes
// with its season number as the dialog's result; Back closes with none. No tile has focus on
// opening: the first arrow key puts it on the shown season's tile. Opened through the
// navigator's showDialog, which awaits it.
Popup {
    id: dialog
    objectName: "seasons_all_dialog"

    required property QtObject seasons
    property var result: null
    readonly property var skin: AppTheme.skin
    readonly property var tileList: seasons ? seasons.seasonTiles() : []

    anchors.centerIn: parent
    width: Math.min(580, parent ? parent.width - 48 : 580)
    height: Math.min(460, implicitHeight)
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    background: Rectangle { radius: 12; color: dialog.skin.surface; border.color: dialog.skin.divider }

    function choose(number) {
        dialog.result = number
        dialog.close()
    }

    contentItem: FocusScope {
        id: scope
        implicitHeight: column.implicitHeight
        focus: true
        property bool tvTraversalScope: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                if (TvFocus.tryHandleBack()) dialog.close()
                return
            }
            if (scope.Window.activeFocusItem === scope
                    && [Qt.Key_Left, Qt.Key_Right, Qt.Key_Up, Qt.Key_Down].includes(event.key)) {
                event.accepted = true
                const index = Math.max(0, dialog.tileList.findIndex(t => t.selected))
                const tile = repeater.itemAt(index)
                if (tile) tile.forceActiveFocus(Qt.TabFocusReason)
                return
            }
            event.accepted = TvFocus.handleDpadArrow(event, scope, null)
        }
        Column {
            id: column
            width: parent.width
            spacing: 16
            AppText {
                text: dialog.seasons ? dialog.seasons.view.dialogTitle || "" : ""
                font.family: dialog.skin.displayFont
                font.pixelSize: 20
                font.weight: Font.Bold
                color: dialog.skin.textPrimary
            }
            Flickable {
                width: parent.width
                height: Math.min(360, tiles.height)
                contentHeight: tiles.height
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Flow {
                    id: tiles
                    width: parent.width
                    spacing: 12
                    Repeater {
                        id: repeater
                        model: dialog.tileList
                        TvFocusable {
                            id: tile
                            required property var modelData
                            objectName: "season_tile_" + modelData.number
                            width: 120
                            height: 64
                            radius: 8
                            Accessible.name: modelData.label
                            action: () => dialog.choose(tile.modelData.number)
                            Rectangle {
                                anchors.fill: parent
                                radius: 8
                                color: tile.modelData.selected ? dialog.skin.accent : dialog.skin.surfaceRaised
                            }
                            Column {
                                anchors.centerIn: parent
                                width: parent.width - 12
                                AppText {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: tile.modelData.label
                                    elide: Text.ElideRight
                                    font.family: dialog.skin.bodyFont
                                    font.pixelSize: 14
                                    color: tile.modelData.selected ? dialog.skin.onAccent : dialog.skin.textPrimary
                                }
                                AppText {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    visible: text !== ""
                                    text: tile.modelData.eps || ""
                                    font.family: dialog.skin.bodyFont
                                    font.pixelSize: 12
                                    color: tile.modelData.selected ? dialog.skin.onAccent : dialog.skin.textMuted
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
