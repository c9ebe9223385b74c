import QtQuick
import App

// The row of sections at the top of the catalogue, library and live hubs. A segment is a
// record { label, icon } (label in the active language, icon a Material Icons name).
//
//   TvHubSegmentBar {
//       segments: [{ label: "Movies", icon: "movie" }, ...]
//       selectedIndex: hub.section
//       onSelected: index => hub.section = index
//       arrowUp: hub.returnToSidebar            // every segment
//       firstArrowLeft: hub.returnToSidebar     // the first segment only
//       arrowDown: () => Routes.afterFrames(hub, 1,
//           () => bar.focusTvHubContent(bar.segmentAt(hub.section), sectionContent))
//   }
//
// An arrow without a callback goes on to the shell's arrow handling; right on the last segment
// is held there. Segment i is `segmentAt(i)`.
Item {
    id: bar

    property var skin: AppTheme.skin
    property var segments: []
    property int selectedIndex: 0
    property var arrowUp: null
    property var firstArrowLeft: null
    property var arrowDown: null
    // Segment i is named nodeNamePrefix + i when given.
    property string nodeNamePrefix: ""

    signal selected(int index)

    function segmentAt(index) { return repeater.itemAt(index) }
    // Moves focus down from `segmentNode`: to what lies below it, else into `contentNode`.
    function focusTvHubContent(segmentNode, contentNode) { TvFocus.focusTvHubContent(segmentNode, contentNode) }
    function _holdFocus() {}

    readonly property real _radius: skin.controlRadius >= 999 ? height / 2 : skin.cardRadius + 4
    readonly property real _focusScale: Math.max(1.0, Math.min(1.04, skin.focusScale))

    implicitWidth: row.implicitWidth + 8
    implicitHeight: row.implicitHeight + 8

    Rectangle {
        width: Math.min(bar.width, bar.implicitWidth)
        height: parent.height
        radius: bar._radius
        color: bar.skin.surface
        border.width: 1
        border.color: bar.skin.divider

        Flickable {
            id: scroller
            x: 4
            y: 4
            width: parent.width - 8
            height: parent.height - 8
            contentWidth: row.implicitWidth
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: row
                spacing: 6
                Repeater {
                    id: repeater
                    model: bar.segments
                    TvFocusable {
                        id: segment
                        required property var modelData
                        required property int index
                        readonly property bool selected: index === bar.selectedIndex
                        readonly property bool first: index === 0
                        readonly property bool last: index === bar.segments.length - 1
                        objectName: bar.nodeNamePrefix ? bar.nodeNamePrefix + index : ""
                        width: content.implicitWidth + 32
                        height: content.implicitHeight + 18
                        radius: bar.skin.controlRadius
                        autofocus: selected
                        focusScale: bar._focusScale
                        action: () => bar.selected(index)
                        arrowUp: bar.arrowUp
                        arrowDown: bar.arrowDown
                        arrowLeft: first ? bar.firstArrowLeft : null
                        arrowRight: last ? bar._holdFocus : null
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.label
                        Accessible.selectable: true
                        Accessible.selected: selected

                        Rectangle {
                            anchors.fill: parent
                            radius: Math.min(bar.skin.controlRadius, height / 2)
                            visible: segment.selected
                            color: bar.skin.accent
                        }
                        Row {
                            id: content
                            anchors.centerIn: parent
                            spacing: 8
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: segment.modelData.icon || ""
                                font.family: "Material Icons"
                                font.pixelSize: 17
                                color: segment.selected ? bar.skin.onAccent : bar.skin.textSecondary
                                Accessible.ignored: true
                            }
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: segment.modelData.label
                                font.family: bar.skin.preset === 2 ? bar.skin.monoFont : bar.skin.bodyFont
                                font.pixelSize: 13
                                font.weight: segment.selected ? Font.Bold : Font.Medium
                                color: segment.selected ? bar.skin.onAccent : bar.skin.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }
}
