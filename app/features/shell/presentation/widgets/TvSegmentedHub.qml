import QtQuick
import App

// A hub of the compact navigation (catalogue, library, live): the segment bar at the top and,
// below it, the page of the selected segment. A page is built the first time its segment is
// selected and then kept with all of its state; a page that is not selected stays laid out out
// of sight, and none of its controls can take focus. Segments and pages come from TvShell's hub
// table (`hubId`); a page whose type the module does not have yet shows HubPlaceholder.
//
// Keys on the bar: activation selects (focus stays on the segment), down enters the selected
// page, up (and left on the first segment) returns to the navigation, right on the last
// segment is held.
FocusScope {
    id: hub

    property string hubId: ""
    property var returnToSidebar: null
    readonly property var skin: AppTheme.skin
    readonly property var spec: TvShell.hubSegments(hubId, AppTheme.locale)
    readonly property var segments: spec.segments || []

    // The selected segment, and the segments whose pages exist (it only grows).
    property int selectedIndex: 0
    property var visited: [0]

    readonly property Item segmentBar: bar
    // Segment i's focus node ("<Hub>Segment_i"), page i's container node ("<Hub>Tab_i") and
    // page i once built.
    function segmentNode(index) { return bar.segmentAt(index) }
    function tabContainer(index) {
        const tab = tabs.itemAt(index)
        return tab ? tab.container : null
    }
    function page(index) {
        const tab = tabs.itemAt(index)
        return tab ? tab.page : null
    }

    function _selectSegment(index) {
        if (index < 0 || index >= segments.length) return
        selectedIndex = index
        if (visited.indexOf(index) < 0) visited = visited.concat([index])
    }
    // After the next frame: below the selected segment, else the selected page's first control.
    function _focusActiveContent() {
        Routes.afterFrames(hub, 1, () => {
            if (!Routes.isMounted(hub)) return
            TvFocus.focusTvHubContent(hub.segmentNode(hub.selectedIndex), hub.tabContainer(hub.selectedIndex))
        })
    }
    function _focusSelectedSegment() {
        const node = segmentNode(selectedIndex)
        if (node) node.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        color: hub.skin.background
    }

    TvHubSegmentBar {
        id: bar
        x: 48
        y: 20
        width: hub.width - 96
        height: implicitHeight
        focus: true
        segments: hub.segments.map(s => ({ label: s.label, icon: s.icon }))
        selectedIndex: hub.selectedIndex
        nodeNamePrefix: (hub.spec.nodePrefix || "") + "Segment_"
        arrowUp: hub.returnToSidebar
        firstArrowLeft: hub.returnToSidebar
        arrowDown: hub._focusActiveContent
        onSelected: index => hub._selectSegment(index)
    }

    Item {
        id: stack
        anchors.top: bar.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Repeater {
            id: tabs
            model: hub.segments.length
            Item {
                id: tab
                required property int index
                readonly property bool selected: index === hub.selectedIndex
                readonly property bool wanted: hub.visited.indexOf(index) >= 0
                readonly property Item container: containerNode
                property Item page: null
                objectName: (hub.spec.tabKeyPrefix || "") + index
                anchors.fill: parent
                visible: selected

                FocusScope {
                    id: containerNode
                    objectName: (hub.spec.nodePrefix || "") + "Tab_" + tab.index
                    anchors.fill: parent
                    // Only the selected page's controls take focus and are reached by traversal.
                    enabled: tab.selected
                    activeFocusOnTab: false
                }

                function build() {
                    const segment = hub.segments[index]
                    const properties = Object.assign({ returnToSidebar: hub.returnToSidebar }, segment.properties)
                    if (segment.arrowUpToSegment) properties.arrowUp = hub._focusSelectedSegment
                    const component = TvShell.screenComponent(segment.type)
                    let made = component ? component.createObject(containerNode, properties) : null
                    if (!made) {
                        made = placeholder.createObject(containerNode, {
                            title: segment.label, returnToSidebar: hub.returnToSidebar, takesFocus: false
                        })
                    }
                    made.objectName = segment.key
                    made.anchors.fill = containerNode
                    // A browse page's title is its segment's label, in the language of the moment.
                    if (segment.properties.title !== undefined)
                        made.title = Qt.binding(() => hub.segments[tab.index] ? hub.segments[tab.index].label : "")
                    page = made
                }
                onWantedChanged: if (wanted && !page) build()
                Component.onCompleted: if (wanted && !page) build()
            }
        }
    }

    Component {
        id: placeholder
        HubPlaceholder {}
    }
}
