import QtQuick
import QtQuick.Controls.Basic
import App

// The player's option card over a dim layer: a header with the active tab and a count, the tab
// chips, the rows and a footer with the hint and Cancel. It keeps no state: the player's key
// handler moves `focusedIndex` and the tabs; pointer taps come back as signals.
Item {
    id: overlay

    property string title: ""
    property string hint: ""
    property string cancelText: ""
    property string icon: ""
    // The rows: a model with the roles label, badge, selected and focused.
    property var options: null
    property string countText: ""
    property var tabs: []             // {name, label, icon, badge}
    property int activeTabIndex: 0
    property int focusedIndex: 0
    readonly property var skin: AppTheme.skin
    readonly property int rowHeight: 56
    // Native glyphs: the card is redrawn with every video frame, and distance-field text was
    // most of that cost without a GPU.
    readonly property int textRenderType: Text.NativeRendering

    signal close()
    signal selected(int index)
    signal tabSelected(int index)

    function accentFill(alpha) { return Qt.rgba(skin.accent.r, skin.accent.g, skin.accent.b, alpha) }

    // The dim layer: a tap closes.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        MouseArea { anchors.fill: parent; onClicked: overlay.close() }
    }

    Rectangle {
        id: card
        objectName: "tv_player_option_overlay_card"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.rightMargin: 80
        anchors.topMargin: 48
        anchors.bottomMargin: 48
        width: 480
        radius: 18
        color: Qt.rgba(0.07, 0.08, 0.11, 0.97)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        // Taps that hit no control stay on the card.
        MouseArea { anchors.fill: parent }

        Column {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top }
            anchors.margins: 20
            spacing: 12
            readonly property var activeTab: overlay.tabs.length > 0
                                             ? overlay.tabs[overlay.activeTabIndex >= 0 && overlay.activeTabIndex < overlay.tabs.length
                                                            ? overlay.activeTabIndex : 0]
                                             : null
            Row {
                width: parent.width
                spacing: 12
                OverlayText {
                    renderType: overlay.textRenderType
                    anchors.verticalCenter: parent.verticalCenter
                    text: header.activeTab ? header.activeTab.icon : overlay.icon
                    color: overlay.skin.accent
                    font.family: "Material Icons"
                    font.pixelSize: 24
                }
                OverlayText {
                    renderType: overlay.textRenderType
                    objectName: "tv_player_overlay_heading"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - countLabel.implicitWidth - 60
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: header.activeTab ? header.activeTab.label : overlay.title
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 22
                    font.bold: true
                }
                OverlayText {
                    renderType: overlay.textRenderType
                    id: countLabel
                    objectName: "tv_player_overlay_count"
                    anchors.verticalCenter: parent.verticalCenter
                    text: overlay.countText
                    color: "#9AA0AE"
                    font.pixelSize: 14
                }
            }
            // The tabs wrap onto a second line rather than scroll, so none is ever cut.
            Flow {
                id: chips
                objectName: "tv_player_overlay_tabs"
                visible: overlay.tabs.length > 0
                width: parent.width
                spacing: 8
                Repeater {
                model: overlay.tabs.length
                delegate: Rectangle {
                    required property int index
                    readonly property var tab: overlay.tabs[index] || ({})
                    readonly property bool active: index === overlay.activeTabIndex
                    objectName: "tv_player_hud_tab_" + (tab.name || "")
                    height: 40
                    width: chipRow.implicitWidth + 24
                    radius: 20
                    color: active ? overlay.accentFill(0.3) : Qt.rgba(1, 1, 1, 0.06)
                    border.width: active ? 2 : 1
                    border.color: active ? overlay.skin.accent : Qt.rgba(1, 1, 1, 0.14)
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 6
                        OverlayText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.icon || ""
                            font.family: "Material Icons"
                            font.pixelSize: 18
                        }
                        OverlayText {
                            renderType: overlay.textRenderType
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.label || ""
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 14
                        }
                        Rectangle {
                            visible: (tab.badge || "").length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            width: chipBadge.implicitWidth + 10
                            height: chipBadge.implicitHeight + 4
                            radius: 4
                            color: Qt.rgba(1, 1, 1, 0.14)
                            OverlayText {
                                renderType: overlay.textRenderType
                                id: chipBadge
                                anchors.centerIn: parent
                                text: tab.badge || ""
                                textFormat: Text.PlainText
                                color: "white"
                                font.pixelSize: 11
                            }
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: overlay.tabSelected(index) }
                }
                }
            }
        }

        Rectangle { id: topDivider; anchors.top: header.bottom; anchors.topMargin: 14; width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        ListView {
            id: rows
            objectName: "tv_player_overlay_rows"
            anchors { left: parent.left; right: parent.right; top: topDivider.bottom; bottom: bottomDivider.top }
            anchors.margins: 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A row whose fields change re-reads those alone; the view starts over on a new length.
            model: overlay.options
            cacheBuffer: 0
            delegate: Rectangle {
                id: optionRow
                required property int index
                required property string label
                required property string badge
                required property bool selected
                required property bool focused
                objectName: "tv_player_option_row_" + index
                width: rows.width
                height: overlay.rowHeight
                radius: 10
                color: optionRow.focused || optionRow.selected ? overlay.accentFill(0.22) : "transparent"
                border.width: optionRow.focused ? 2 : (optionRow.selected ? 1 : 0)
                border.color: optionRow.focused ? overlay.skin.accent : Qt.rgba(1, 1, 1, 0.6)
                Rectangle {
                    id: radio
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    radius: 9
                    color: "transparent"
                    border.width: 2
                    border.color: optionRow.selected ? overlay.skin.accent : Qt.rgba(1, 1, 1, 0.5)
                    Rectangle {
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        radius: 4
                        visible: optionRow.selected
                        color: overlay.skin.accent
                    }
                }
                OverlayText {
                    renderType: overlay.textRenderType
                    anchors.left: radio.right
                    anchors.leftMargin: 14
                    anchors.right: badgeBox.visible ? badgeBox.left : parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: optionRow.label
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 17
                    font.weight: optionRow.selected ? Font.DemiBold : Font.Normal
                }
                Rectangle {
                    id: badgeBox
                    visible: optionRow.badge.length > 0
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(badgeText.implicitWidth + 14, 200)
                    height: badgeText.implicitHeight + 6
                    radius: 5
                    color: Qt.rgba(1, 1, 1, 0.12)
                    OverlayText {
                        renderType: overlay.textRenderType
                        id: badgeText
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, 186)
                        elide: Text.ElideRight
                        text: optionRow.badge
                        textFormat: Text.PlainText
                        color: "#D8DCE6"
                        font.pixelSize: 12
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: overlay.selected(index) }
            }

            // Keeps the focused row in view; the scroll eases out over 150 ms.
            function reveal(animated) {
                const top = overlay.focusedIndex * overlay.rowHeight
                let y = contentY
                if (top < contentY) y = top
                else if (top + overlay.rowHeight > contentY + height) y = top + overlay.rowHeight - height
                y = Math.max(0, Math.min(y, Math.max(0, contentHeight - height)))
                if (y === contentY) return
                scroll.stop()
                if (animated) {
                    scroll.to = y
                    scroll.start()
                } else {
                    contentY = y
                }
            }
            NumberAnimation { id: scroll; target: rows; property: "contentY"; duration: 150; easing.type: Easing.OutCubic }
            onCountChanged: Qt.callLater(() => reveal(false))
            onHeightChanged: reveal(false)
            Connections {
                target: overlay
                function onFocusedIndexChanged() { rows.reveal(true) }
                function onVisibleChanged() { if (overlay.visible) Qt.callLater(() => rows.reveal(false)) }
            }
        }

        Rectangle { id: bottomDivider; anchors.bottom: footer.top; anchors.bottomMargin: 10; width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        Item {
            id: footer
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            anchors.margins: 16
            height: Math.max(40, hintText.implicitHeight)
            // The hint wraps to a second line instead of being cut.
            OverlayText {
                id: hintText
                renderType: overlay.textRenderType
                objectName: "tv_player_overlay_hint"
                anchors.left: parent.left
                anchors.right: cancelButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                maximumLineCount: 2
                text: overlay.hint
                color: "#8C92A0"
                font.pixelSize: 12
            }
            Button {
                id: cancelButton
                objectName: "tv_player_overlay_cancel"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.NoFocus
                font.family: overlay.skin.bodyFont
                text: overlay.cancelText
                onClicked: overlay.close()
            }
        }
    }

    component OverlayText: AppText {
        renderType: overlay.textRenderType
        color: "white"
        font.family: overlay.skin.bodyFont
    }
}
