import QtQuick
import App

// The TV shell in its least form: the navigation chrome with the hub list of the resolved
// density (a side rail when expanded, a top bar when compact) beside the current hub's area.
FocusScope {
    id: shell

    readonly property var skin: AppTheme.skin
    readonly property var navStyle: expanded ? AppTheme.data.navigationRail : AppTheme.data.navigationBar
    readonly property string density: Themes.navDensity(SettingsProvider.navLayoutMode, skin.preset)
    readonly property bool expanded: density === "expanded"
    readonly property var destinations: Themes.destinations(density, AppTheme.locale)
    property string currentHub: "home"
    readonly property int currentIndex: {
        for (let i = 0; i < destinations.length; ++i)
            if (destinations[i].hubId === currentHub) return i
        return 0
    }
    readonly property Item navigation: nav
    readonly property var currentDestination: destinations[currentIndex]

    function focusNavigation() {
        const item = navRepeater.itemAt(currentIndex)
        if (item) item.forceActiveFocus()
    }

    Connections {
        target: ShellFocusRequest
        function onValueChanged() { shell.focusNavigation() }
    }

    Rectangle { anchors.fill: parent; color: shell.skin.background }

    // Navigation chrome.
    Rectangle {
        id: chrome
        color: shell.navStyle.background
        width: shell.expanded ? 248 : shell.width
        height: shell.expanded ? shell.height : 76
        Rectangle {  // hairline towards the content
            color: shell.skin.divider
            width: shell.expanded ? 1 : parent.width
            height: shell.expanded ? parent.height : 1
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }

        ZelvikTvBrandLockup {
            id: brand
            x: 24
            y: shell.expanded ? 28 : (chrome.height - height) / 2
            markSize: shell.expanded ? 34 : 30
            wordmarkSize: shell.expanded ? 24 : 22
        }

        FocusScope {
            id: nav
            focus: true
            x: shell.expanded ? 12 : brand.x + brand.width + 36
            y: shell.expanded ? brand.y + brand.height + 32 : 0
            width: shell.expanded ? chrome.width - 24 : chrome.width - x - 24
            height: shell.expanded ? chrome.height - y - 16 : chrome.height
            Accessible.role: Accessible.PageTabList
            Keys.onPressed: event => { event.accepted = TvFocus.handleDpadArrow(event, nav, null) }

            Grid {
                columns: shell.expanded ? 1 : shell.destinations.length
                spacing: shell.expanded ? 4 : 6
                anchors.verticalCenter: shell.expanded ? undefined : parent.verticalCenter

                Repeater {
                    id: navRepeater
                    model: shell.destinations
                    TvFocusable {
                        id: entry
                        readonly property bool selected: index === shell.currentIndex
                        readonly property var labelStyle: selected ? shell.navStyle.selectedLabel
                                                                   : shell.navStyle.unselectedLabel
                        width: shell.expanded ? nav.width : entryRow.implicitWidth + 28
                        height: shell.expanded ? 44 : 44
                        radius: Math.min(shell.skin.controlRadius, height / 2)
                        autofocus: false
                        focusScale: 1.03
                        action: () => { shell.currentHub = modelData.hubId }
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.label
                        Accessible.selectable: true
                        Accessible.selected: selected

                        Rectangle {  // opaque, so a focus shadow never shows through the indicator
                            anchors.fill: parent
                            color: shell.navStyle.background
                            Rectangle {
                                anchors.fill: parent
                                radius: entry.radius
                                color: entry.selected ? shell.navStyle.indicator : "transparent"
                            }
                        }
                        Row {
                            id: entryRow
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 12
                            Text {
                                // Material Icons ligatures: the glyph's name without its form.
                                text: (entry.selected ? modelData.selectedIcon : modelData.icon)
                                      .replace(/_(outlined|rounded)$/, "")
                                font.family: "Material Icons"
                                font.pixelSize: entry.selected ? shell.navStyle.selectedIconSize
                                                               : shell.navStyle.unselectedIconSize
                                color: entry.selected ? shell.navStyle.selectedIcon
                                                      : shell.navStyle.unselectedIcon
                                anchors.verticalCenter: parent.verticalCenter
                                Accessible.ignored: true
                            }
                            Text {
                                text: modelData.label
                                font.family: entry.labelStyle.family
                                font.pixelSize: entry.labelStyle.fontSize + 2
                                font.weight: entry.labelStyle.fontWeight
                                color: entry.labelStyle.color
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }
    }

    // The hub area: each hub's screen arrives with its own issue; until then its name.
    FocusScope {
        id: content
        x: shell.expanded ? chrome.width : 0
        y: shell.expanded ? 0 : chrome.height
        width: shell.width - x
        height: shell.height - y
        Keys.onPressed: event => {
            event.accepted = TvFocus.handleDpadArrow(event, content, () => shell.focusNavigation())
        }

        Column {
            x: 56
            y: 56
            spacing: 14
            Text {
                text: shell.currentDestination ? shell.currentDestination.label : ""
                font.family: shell.skin.displayFont
                font.pixelSize: 44
                font.weight: Font.ExtraBold
                color: shell.skin.textPrimary
            }
            Rectangle { width: 56; height: 4; radius: 2; color: shell.skin.accent }
        }
    }
}
