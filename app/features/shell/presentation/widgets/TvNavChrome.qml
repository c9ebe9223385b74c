import QtQuick
import Qt5Compat.GraphicalEffects
import App

// The shell's navigation in the form of the theme preset: the classic sidebar, the cinema top
// bar, the broadcast deck bar, the ambient pill bar or the kinetic rail. It holds no state: the
// shell says which hub is current and whether a rail is expanded, and hears back activation,
// the wish to enter the content, and focus and pointer entering or leaving.
//
// Item i is the shell's navigation focus node i: `itemAt(i)`, objectName "NavFocusNode_<i>".
FocusScope {
    id: chrome

    property var skin: AppTheme.skin
    property int preset: 0
    property var destinations: []
    property string selectedHub: ""
    property bool expanded: false
    // The content under the chrome, which the ambient pill blurs.
    property Item backdrop: null

    signal selected(string hubId)
    signal focusContent()
    signal hoverReported(bool hovered)
    signal focusReported(bool focused)

    readonly property bool rail: preset === 0 || preset === 4
    readonly property bool dark: skin.dark
    readonly property Item form: formLoader.item

    function itemAt(index) { return form ? form.itemAt(index) : null }
    // Material Icons ligatures name the glyph without its form.
    function glyph(name) { return String(name).replace(/_(outlined|rounded)$/, "") }
    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    activeFocusOnTab: false
    onActiveFocusChanged: focusReported(activeFocus)
    Accessible.role: Accessible.PageTabList

    // Opaque to the pointer: nothing under the chrome sees its clicks or wheel.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => { wheel.accepted = true }
    }
    HoverHandler {
        id: hover
        onHoveredChanged: chrome.hoverReported(hovered)
    }

    Loader {
        id: formLoader
        anchors.fill: parent
        focus: true
        sourceComponent: [classicSidebar, cinemaTopBar, broadcastDeckBar, ambientPillBar,
                          kineticRail][Math.max(0, Math.min(4, chrome.preset))]
    }

    // Every form's item: activation selects its hub, the current hub's item takes autofocus,
    // and one arrow (right on rails, down on top bars) leads into the content.
    component ChromeItem: TvFocusable {
        required property var modelData
        required property int index
        readonly property bool selected: modelData.hubId === chrome.selectedHub
        readonly property string icon: chrome.glyph(selected ? modelData.selectedIcon : modelData.icon)
        objectName: "NavFocusNode_" + index
        autofocus: selected
        action: () => chrome.selected(modelData.hubId)
        arrowRight: chrome.rail ? () => chrome.focusContent() : null
        arrowDown: chrome.rail ? null : () => chrome.focusContent()
        Accessible.role: Accessible.PageTab
        Accessible.name: modelData.label
        Accessible.selectable: true
        Accessible.selected: selected
    }

    component Glyph: AppText {
        property real size: 20
        font.family: "Material Icons"
        font.pixelSize: size
        Accessible.ignored: true
    }

    // A rail's decoration eases in and out over 220 ms; its width is the shell's to switch.
    component RailDecoration: Item {
        id: decoration
        property bool shown: false
        default property alias body: fill.data
        property color shadowColor: "black"
        property real shadowBlur: 30
        property real shadowSpread: 10
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
        RectangularGlow {
            x: -decoration.shadowSpread
            y: -decoration.shadowSpread
            width: decoration.width + 2 * decoration.shadowSpread
            height: decoration.height + 2 * decoration.shadowSpread
            glowRadius: decoration.shadowBlur
            spread: 0
            color: decoration.shadowColor
            cornerRadius: glowRadius
        }
        Item { id: fill; anchors.fill: parent }
    }

    // A rail's items with `room` on every side inside its clip, so that a focused item, grown
    // and ringed, is drawn whole; `itemWidth` is what the room leaves of the list's width.
    component VerticalList: Flickable {
        id: list
        property alias model: repeater.model
        property alias delegate: repeater.delegate
        property alias spacing: column.spacing
        property real room: 8
        readonly property real itemWidth: width - 2 * room
        readonly property alias count: repeater.count
        function itemAt(i) { return repeater.itemAt(i) }
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: column
            width: list.width
            padding: list.room
            Repeater { id: repeater }
        }
    }

    // A top bar's items, with `room` at both ends inside its clip for a focused item's growth.
    // While the focus is elsewhere the current hub's item is kept in view (also as the items
    // come and the row grows): a bar too narrow for every item (a long language, the expanded
    // density) still shows where the user is.
    component HorizontalList: Flickable {
        id: row
        property alias model: repeater.model
        property alias delegate: repeater.delegate
        property alias spacing: line.spacing
        property real room: 6
        function itemAt(i) { return repeater.itemAt(i) }
        // The focused item while the bar has the focus, else the current hub's.
        function showCurrent() {
            for (let i = 0; i < repeater.count; ++i) {
                const item = repeater.itemAt(i)
                if (item && (chrome.activeFocus ? item.activeFocus : item.selected)) TvFocus.reveal(item, 240)
            }
        }
        implicitWidth: line.implicitWidth
        contentWidth: line.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        onWidthChanged: Qt.callLater(showCurrent)
        onContentWidthChanged: Qt.callLater(showCurrent)
        Connections {
            target: chrome
            function onSelectedHubChanged() { Qt.callLater(row.showCurrent) }
            function onActiveFocusChanged() { row.showCurrent() }
        }
        Row {
            id: line
            height: row.height
            leftPadding: row.room
            rightPadding: row.room
            Repeater {
                id: repeater
                onItemAdded: Qt.callLater(row.showCurrent)
            }
        }
    }

    // Classic sidebar: a transparent rail of icons that, expanded, shows the wordmark and
    // labels over a near-black (or white) panel with a wide soft shadow.
    Component {
        id: classicSidebar
        FocusScope {
            function itemAt(i) { return list.itemAt(i) }
            RailDecoration {
                anchors.fill: parent
                shown: chrome.expanded
                shadowColor: chrome.dark ? Qt.rgba(0, 0, 0, 0.87) : Qt.rgba(0, 0, 0, 0.12)
                Rectangle {
                    anchors.fill: parent
                    color: chrome.dark ? Qt.rgba(8 / 255, 8 / 255, 8 / 255, 0.95) : Qt.rgba(1, 1, 1, 0.95)
                }
            }
            ZelvikTvMark {
                id: mark
                x: 20
                y: 32
                size: 32
                glow: true
                glowOpacity: 0.25
            }
            ZelvikTvWordmark {
                visible: chrome.expanded
                anchors.left: mark.right
                anchors.leftMargin: 10
                anchors.verticalCenter: mark.verticalCenter
                width: parent.width - x - 16
                size: 19
                letterSpacing: -0.4
            }
            VerticalList {
                id: list
                focus: true
                x: 12 - room
                y: mark.y + mark.height + 40 - room
                width: parent.width - 24 + 2 * room
                height: parent.height - y
                // Tighter spacing where the window is too short for every item 10 apart, so the
                // last one is not cut at the bottom edge.
                spacing: Math.max(4, Math.min(10, Math.floor((height - 2 * room - bottomMargin - count * 48) / Math.max(1, count - 1))))
                bottomMargin: 16 - room
                model: chrome.destinations
                delegate: ChromeItem {
                    id: item
                    width: chrome.expanded ? list.itemWidth : 48
                    height: 48
                    radius: 8
                    focusScale: 1.05
                    focusBorderWidth: 2
                    focusColor: chrome.skin.accent
                    showShadow: false
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        visible: item.selected
                        color: chrome.expanded ? chrome.alpha(chrome.skin.accent, 0.2)
                                               : (chrome.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12))
                    }
                    Glyph {
                        id: icon
                        x: (48 - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        size: 23
                        text: item.icon
                        color: item.selected ? chrome.skin.accent : chrome.skin.textSecondary
                    }
                    AppText {
                        visible: chrome.expanded
                        anchors.left: icon.right
                        anchors.leftMargin: 16
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: item.modelData.label
                        font.family: chrome.skin.bodyFont
                        font.pixelSize: 17
                        font.weight: item.selected ? Font.Bold : Font.Medium
                        color: item.selected ? chrome.skin.textPrimary : chrome.skin.textSecondary
                        // A long label (Vietnamese) shrinks to fit before it is cut.
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 12
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }
    }

    // Kinetic rail: a surface rail with a divider on its right edge; expanded it shows the
    // wordmark and labels and casts a shadow.
    Component {
        id: kineticRail
        FocusScope {
            function itemAt(i) { return list.itemAt(i) }
            RailDecoration {
                anchors.fill: parent
                shown: chrome.expanded
                shadowColor: chrome.dark ? Qt.rgba(0, 0, 0, 0.55) : Qt.rgba(0, 0, 0, 0.12)
                shadowBlur: 24
                shadowSpread: 4
            }
            Rectangle { anchors.fill: parent; color: chrome.skin.surface }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: chrome.skin.divider
            }
            ZelvikTvMark {
                id: mark
                x: chrome.expanded ? 10 + 14 : (parent.width - size) / 2
                y: 24
                size: 32
                glow: true
                glowOpacity: 0.25
            }
            ZelvikTvWordmark {
                visible: chrome.expanded
                anchors.left: mark.right
                anchors.leftMargin: 10
                anchors.verticalCenter: mark.verticalCenter
                width: parent.width - x - 10
                size: 18
                letterSpacing: -0.4
            }
            VerticalList {
                id: list
                focus: true
                x: 10 - room
                y: mark.y + mark.height + 28 - room
                width: parent.width - 20 + 2 * room
                height: parent.height - y
                spacing: 8
                model: chrome.destinations
                delegate: ChromeItem {
                    id: item
                    width: list.itemWidth
                    height: 44
                    radius: chrome.skin.controlRadius
                    Rectangle {
                        anchors.fill: parent
                        radius: Math.min(chrome.skin.controlRadius, height / 2)
                        color: item.selected ? chrome.skin.accent : chrome.alpha(chrome.skin.surfaceRaised, 0.45)
                    }
                    Glyph {
                        id: icon
                        x: chrome.expanded ? 14 : (parent.width - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        size: 21
                        text: item.icon
                        color: item.selected ? chrome.skin.onAccent : chrome.skin.textSecondary
                    }
                    AppText {
                        visible: chrome.expanded
                        anchors.left: icon.right
                        anchors.leftMargin: 12
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: item.modelData.label
                        font.family: chrome.skin.displayFont
                        font.pixelSize: 15
                        font.weight: item.selected ? Font.Bold : Font.Medium
                        color: item.selected ? chrome.skin.onAccent : chrome.skin.textPrimary
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 11
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }
    }

    // Cinema top bar: wordmark, text items underlined when current, and a "TONIGHT" tag.
    Component {
        id: cinemaTopBar
        FocusScope {
            function itemAt(i) { return list.itemAt(i) }
            Rectangle { anchors.fill: parent; color: chrome.skin.background }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: chrome.skin.divider
            }
            Row {
                x: 28
                height: parent.height
                spacing: 28
                ZelvikTvWordmark {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 21
                }
                HorizontalList {
                    id: list
                    focus: true
                    height: parent.height
                    width: Math.min(implicitWidth, chrome.width - x - 28 - 12 - tag.width - 28)
                    spacing: 12
                    model: chrome.destinations
                    delegate: ChromeItem {
                        id: item
                        readonly property bool withIcon: modelData.hubId === "search" || modelData.hubId === "settings"
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        width: content.implicitWidth + 20
                        height: 34
                        radius: chrome.skin.controlRadius
                        Row {
                            id: content
                            anchors.centerIn: parent
                            spacing: 6
                            Glyph {
                                visible: item.withIcon
                                anchors.verticalCenter: parent.verticalCenter
                                size: 15
                                text: item.icon
                                color: item.selected ? chrome.skin.textPrimary : chrome.skin.textSecondary
                            }
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: item.modelData.label
                                font.family: chrome.skin.bodyFont
                                font.pixelSize: 13
                                font.weight: item.selected ? Font.Bold : Font.Medium
                                color: item.selected ? chrome.skin.textPrimary : chrome.skin.textSecondary
                            }
                        }
                        Rectangle {
                            visible: item.selected
                            anchors.bottom: parent.bottom
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: content.implicitWidth
                            height: 2
                            color: chrome.skin.accent
                        }
                    }
                }
                Item { width: 1; height: 1 }  // 12 px before the tag, with the row's spacing
            }
            Rectangle {
                id: tag
                anchors.right: parent.right
                anchors.rightMargin: 28
                anchors.verticalCenter: parent.verticalCenter
                width: tagText.implicitWidth + 16
                height: tagText.implicitHeight + 8
                radius: chrome.skin.controlRadius
                color: "transparent"
                border.width: 1
                border.color: chrome.skin.divider
                AppText {
                    id: tagText
                    anchors.centerIn: parent
                    text: "TONIGHT"
                    font.family: chrome.skin.monoFont
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.2
                    color: chrome.skin.success
                }
            }
        }
    }

    // Broadcast deck bar: a monospaced title, upper-case items on accent fills and an
    // "ON AIR" tag.
    Component {
        id: broadcastDeckBar
        FocusScope {
            function itemAt(i) { return list.itemAt(i) }
            Rectangle { anchors.fill: parent; color: chrome.skin.surface }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: chrome.skin.divider
            }
            Row {
                x: 20
                height: parent.height
                spacing: 20
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "ZELVIK//DECK"
                    font.family: chrome.skin.monoFont
                    font.pixelSize: 13
                    font.bold: true
                    font.letterSpacing: 1.1
                    color: chrome.skin.textPrimary
                }
                HorizontalList {
                    id: list
                    focus: true
                    height: parent.height
                    width: Math.min(implicitWidth, chrome.width - x - 20 - 12 - tag.width - 20)
                    spacing: 6
                    model: chrome.destinations
                    delegate: ChromeItem {
                        id: item
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        width: label.implicitWidth + 20
                        height: 30
                        radius: chrome.skin.controlRadius
                        Rectangle {
                            anchors.fill: parent
                            radius: Math.min(chrome.skin.controlRadius, height / 2)
                            visible: item.selected
                            color: chrome.skin.accent
                        }
                        AppText {
                            id: label
                            anchors.centerIn: parent
                            text: item.modelData.label.toUpperCase()
                            font.family: chrome.skin.monoFont
                            font.pixelSize: 12
                            font.letterSpacing: 0.6
                            font.weight: item.selected ? Font.Bold : Font.Medium
                            color: item.selected ? chrome.skin.onAccent : chrome.skin.textSecondary
                        }
                    }
                }
            }
            Rectangle {
                id: tag
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                width: tagRow.implicitWidth + 16
                height: tagRow.implicitHeight + 8
                radius: chrome.skin.controlRadius
                color: chrome.skin.surfaceRaised
                border.width: 1
                border.color: chrome.skin.divider
                Row {
                    id: tagRow
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: 7
                        radius: 3.5
                        color: chrome.skin.live
                    }
                    AppText {
                        text: "ON AIR"
                        font.family: chrome.skin.monoFont
                        font.pixelSize: 10
                        font.bold: true
                        font.letterSpacing: 0.8
                        color: chrome.skin.textPrimary
                    }
                }
            }
        }
    }

    // Ambient pill bar: the brand on the left, and centred in the rest a frosted pill that
    // blurs the content behind it.
    Component {
        id: ambientPillBar
        FocusScope {
            id: bar
            function itemAt(i) { return list.itemAt(i) }
            Row {
                id: brand
                x: 24
                y: 10
                height: parent.height - 14
                spacing: 8
                ZelvikTvMark {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 24
                }
                ZelvikTvWordmark {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 17
                    letterSpacing: -0.4
                }
            }
            Item {
                id: pill
                readonly property real free: bar.width - (brand.x + brand.width + 16) - 24
                x: brand.x + brand.width + 16 + Math.max(0, (free - width) / 2)
                y: 10
                width: Math.min(free, list.implicitWidth + 8)
                height: bar.height - 14
                // What lies behind the pill, blurred (sigma 14) at half resolution.
                Item {
                    id: frost
                    anchors.fill: parent
                    visible: false
                    ShaderEffectSource {
                        id: behind
                        anchors.fill: parent
                        sourceItem: chrome.backdrop
                        live: true
                        sourceRect: chrome.backdrop
                            ? Qt.rect(pill.x - chrome.backdrop.x + chrome.x, pill.y - chrome.backdrop.y + chrome.y,
                                      pill.width, pill.height)
                            : Qt.rect(0, 0, 0, 0)
                        textureSize: Qt.size(Math.max(1, pill.width / 2), Math.max(1, pill.height / 2))
                        visible: false
                    }
                    GaussianBlur {
                        anchors.fill: parent
                        source: behind
                        radius: 21
                        samples: 43
                        deviation: 7
                        visible: chrome.backdrop !== null
                    }
                }
                Rectangle {
                    id: shape
                    anchors.fill: parent
                    radius: height / 2
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: frost
                    maskSource: shape
                }
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: chrome.alpha(chrome.skin.surface, 0.82)
                    border.width: 1
                    border.color: chrome.skin.divider
                }
                HorizontalList {
                    id: list
                    focus: true
                    // The items are 4 in from the pill's edge; the clip is 3 further out, so a
                    // focused item, grown, is drawn whole.
                    x: 4
                    y: 1
                    width: parent.width - 8
                    height: parent.height - 2
                    spacing: 4
                    model: chrome.destinations
                    delegate: ChromeItem {
                        id: item
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        width: content.implicitWidth + 28
                        height: list.height - 6
                        radius: height / 2
                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            visible: item.selected
                            color: chrome.skin.accent
                        }
                        Row {
                            id: content
                            anchors.centerIn: parent
                            spacing: 6
                            Glyph {
                                anchors.verticalCenter: parent.verticalCenter
                                size: 16
                                text: item.icon
                                color: item.selected ? chrome.skin.onAccent : chrome.skin.textSecondary
                            }
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: item.modelData.label
                                font.family: chrome.skin.bodyFont
                                font.pixelSize: 13
                                font.weight: item.selected ? Font.Bold : Font.Medium
                                color: item.selected ? chrome.skin.onAccent : chrome.skin.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }
}
