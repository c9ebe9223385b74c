import QtQuick
import App

// The one root screen: the navigation chrome of the theme preset beside (or over) the current
// hub. Each hub's screen is made on its first visit and then kept, hidden and inert while
// another hub shows, each in its own content scope. Focus moves between the navigation and the
// content, back returns to the navigation and from there asks before the app closes, and three
// seconds after the first frame an update is looked for silently.
//
// A hub's screen is the App type named in TvShell's hub table (TvHomeScreen, TvSearchScreen,
// ...): adding that type to the module plugs it in. It is made with `returnToSidebar` (a
// function to call when focus is to go back to the navigation) and, per hub, `mediaType`,
// `title`, `icon` and `autofocusFirst`; until the type exists the hub shows HubPlaceholder.
FocusScope {
    id: shell

    readonly property var skin: AppTheme.skin
    // The hub chosen last, and the hubs whose screens exist, in the order of their first visit.
    property string _currentHubId: "home"
    property var _visitedHubs: ["home"]
    property bool _navFocused: false
    property bool _navHovered: false
    property bool _exitPromptActive: false

    // What is drawn follows the settings through _settingsChanged, so that the focus in the
    // navigation is seen before the chrome is rebuilt.
    property string _density: ""
    property int _preset: 0
    readonly property var _destinations: Themes.destinations(_density, AppTheme.locale)
    readonly property string _effectiveHub: TvShell.normalizeHub(_currentHubId, _density)
    readonly property var _drawnVisited: _visitedHubs.indexOf(_effectiveHub) >= 0
        ? _visitedHubs : _visitedHubs.concat([_effectiveHub])
    readonly property bool _rail: TvShell.railCollapsedWidth(_preset) > 0
    readonly property bool _railExpanded: _rail && (_navFocused || _navHovered)

    // The hub screens made with the shell (at start, under the splash) are made a piece per frame
    // rather than at once. A hub visited later is made at once, so that focus can enter it.
    property bool buildHubsAsynchronously: false
    property int exitPromptDelayMs: 300
    property int updateCheckDelayMs: 3000
    // (force) => a promise of { status: "upToDate" | "updateAvailable" | "skipped" | "error",
    // manifest }: the app's updater.
    property var checkForUpdate: force => new Promise(resolve => AppUpdaterProvider.checkForUpdate(force, resolve))
    // Runs when the user confirms leaving; the app asks the platform to close.
    property var exitApp: () => Qt.quit()

    readonly property Item navigation: chromeLoader.item
    readonly property var destinations: _destinations
    readonly property string currentHubId: _currentHubId
    readonly property var visitedHubs: _visitedHubs
    readonly property bool navFocused: _navFocused
    readonly property bool navHovered: _navHovered

    activeFocusOnTab: false
    // The drawn settings are taken once here, then only by _settingsChanged.
    property bool _ready: false
    Component.onCompleted: {
        _density = _lastDensity = _resolveDensity()
        _preset = _lastPreset = SettingsProvider.uiTheme
        _ready = true
        TvFocus.keepFocusIn(shell)
        _checkForUpdatesSilently()
    }

    function _resolveDensity() {
        return Themes.navDensity(SettingsProvider.navLayoutMode, SettingsProvider.uiTheme)
    }
    function _indexOfHub(hub, density) {
        const list = Themes.destinations(density, AppTheme.locale)
        for (let i = 0; i < list.length; ++i)
            if (list[i].hubId === hub) return i
        return -1
    }
    function _visit(hub) {
        _currentHubId = hub
        if (_visitedHubs.indexOf(hub) < 0) _visitedHubs = _visitedHubs.concat([hub])
    }
    function _mounted() { return Routes.isMounted(shell) }

    // The navigation's focus node `index` (11 exist: as many as the longer destination list).
    function navFocusNode(index) {
        return index >= 0 && index < 11 && navigation ? navigation.itemAt(index) : null
    }
    function _anyNavNodeFocused() {
        for (let i = 0; i < 11; ++i) {
            const node = navFocusNode(i)
            if (node && node.activeFocus) return true
        }
        return false
    }
    // The hub's content scope ("MainContentScope_<hub>") and its screen once made.
    function contentScope(hub) {
        const tab = tabs.itemAt(TvShell.hubs().indexOf(hub))
        return tab ? tab.scope : null
    }
    function hubScreen(hub) {
        const tab = tabs.itemAt(TvShell.hubs().indexOf(hub))
        return tab ? tab.screen : null
    }
    // A frame later, when the chrome of a new layout exists. A key that has moved focus to
    // another navigation item meanwhile keeps its move: a busy hub can delay that frame past it.
    function _focusNavNodeLater(index) {
        const before = Routes.activeFocusItem(shell)
        Routes.afterFrames(shell, 1, () => {
            const node = shell.navFocusNode(index)
            if (!shell._mounted() || !node) return
            const now = Routes.activeFocusItem(shell)
            if (now !== before && now !== node && shell._anyNavNodeFocused()) return
            node.forceActiveFocus()
        })
    }

    function _returnToSidebar() {
        const density = _resolveDensity()
        const target = TvShell.normalizeHub(_currentHubId, density)
        const index = _indexOfHub(target, density)
        _visit(target)
        _navFocused = true
        ++_entrySerial
        _focusNavNodeLater(index)
    }

    function _selectHub(hub) {
        _enterHub(hub)
    }

    function _currentEffectiveHubId() { return TvShell.normalizeHub(_currentHubId, _resolveDensity()) }

    function _focusMainContent() {
        _enterHub(_currentEffectiveHubId())
    }

    // The hub's content takes the focus a frame later, unless Back has returned to the navigation
    // (or another entry began) meanwhile: a serial, not the navigation's focus, which focus moving
    // through it in that frame also reports. A hub shown again was laid out while hidden, where its
    // lists lose their length and scroll: once it is laid out again, its focused control is
    // brought into view.
    property int _entrySerial: 0
    function _enterHub(hub) {
        _visit(hub)
        _navFocused = false
        _navHovered = false
        const serial = ++_entrySerial
        Routes.afterFrames(shell, 1, () => {
            if (!shell._mounted() || shell._currentHubId !== hub || shell._entrySerial !== serial) return
            const scope = shell.contentScope(hub)
            TvFocus.enterArea(scope)
            Routes.afterFrames(shell, 2, () => {
                const focused = Routes.activeFocusItem(shell)
                if (shell._mounted() && TvFocus.isWithin(focused, scope)) TvFocus.reveal(focused, 240)
            })
        })
    }

    function _handleShellBack() {
        if (!TvFocus.tryHandleBack()) return
        if (!Routes.isCurrentRoute(shell)) {
            const navigator = Routes.navigatorOf(shell)
            if (navigator) navigator.maybePop()
            return
        }
        // A hub being entered counts as where the user is, also in the frame before its content
        // takes the focus from the navigation's item.
        if (!_navFocused) {
            _returnToSidebar()
            return
        }
        _promptExitScreen()
    }

    function _promptExitScreen() {
        if (_exitPromptActive || !_mounted()) return
        _exitPromptActive = true
        exitDelay.restart()
    }
    function _showExitScreen() {
        if (!_mounted()) {
            _exitPromptActive = false
            return
        }
        let answer
        try {
            answer = exitScreen.show(shell, true)
        } catch (error) {
            _exitPromptActive = false
            throw error
        }
        answer.then(confirmed => {
            try {
                if (!shell._mounted()) return
                if (confirmed) shell._exitApp()
                else shell._returnToSidebar()
            } finally {
                shell._exitPromptActive = false
            }
        }, error => {
            shell._exitPromptActive = false
            console.warn("[shell] exit screen failed:", error)
        })
    }
    function _exitApp() { exitApp() }

    AppExitScreen { id: exitScreen }
    // The silent update check: once, three seconds after the first frame, unless the user
    // turned automatic checks off; an update found while nothing lies above the shell opens
    // the update dialog, anything else ends without a trace.
    function _checkForUpdatesSilently() {
        Routes.afterFrames(shell, 1, () => updateDelay.start())
    }
    function _runUpdateCheck() {
        if (!_mounted() || !SettingsProvider.autoCheckUpdates || !checkForUpdate) return
        checkForUpdate(false).then(result => {
            if (!shell._mounted() || !Routes.isCurrentRoute(shell)) return
            if (result && result.status === "updateAvailable" && result.manifest) shell._showUpdateDialog(result.manifest)
        }, error => console.warn("[shell] update check failed:", error))
    }
    function _showUpdateDialog(manifest) { return updateDialog.show(shell, manifest) }
    UpdateDialog { id: updateDialog }
    Timer {
        id: updateDelay
        interval: shell.updateCheckDelayMs
        onTriggered: shell._runUpdateCheck()
    }

    Timer {
        id: exitDelay
        interval: shell.exitPromptDelayMs
        onTriggered: shell._showExitScreen()
    }

    // A change of density or preset keeps the current hub in the navigation, and focus there
    // when it was there.
    property string _lastDensity: ""
    property int _lastPreset: 0
    function _settingsChanged() {
        const density = _resolveDensity()
        const preset = SettingsProvider.uiTheme
        if (density === _lastDensity && preset === _lastPreset) return
        _lastDensity = density
        _lastPreset = preset
        const target = TvShell.normalizeHub(_currentHubId, density)
        const navHadFocus = _navFocused || _anyNavNodeFocused()
        if (target !== _currentHubId || _visitedHubs.indexOf(target) < 0) _visit(target)
        _density = density
        _preset = preset
        if (navHadFocus) _focusNavNodeLater(_indexOfHub(target, density))
    }
    Connections {
        target: SettingsProvider
        function onSettingsChanged() { shell._settingsChanged() }
    }
    Connections {
        target: ShellFocusRequest
        function onValueChanged() { if (shell._mounted()) shell._returnToSidebar() }
    }

    // The shell's own page never pops: a refused pop is a back press.
    PopGuard {
        canPop: false
        onPopRefused: shell._handleShellBack()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
            event.accepted = true
            shell._handleShellBack()
            return
        }
        event.accepted = shell._handleArrow(event)
    }

    // Arrows no control handled: a move within the focused control's scope, the navigation or
    // the current hub's content. Where nothing lies that way, the navigation's ends hold the focus
    // and so do Down past the content's last row and Right past a line's end; Left and Up at the
    // content's edges lead back to the current hub's item. Repeats only move.
    function _handleArrow(event) {
        const key = event.key
        if (key !== Qt.Key_Left && key !== Qt.Key_Right && key !== Qt.Key_Up && key !== Qt.Key_Down) return false
        const focused = Routes.activeFocusItem(shell)
        if (!focused || !TvFocus.isWithin(focused, shell)) return false
        const inNavigation = navigation !== null && TvFocus.isWithin(focused, navigation)
        const area = inNavigation ? navigation : contentScope(_effectiveHub)
        const next = area && focused !== area ? TvFocus.nextInDirection(area, focused, key) : null
        if (next) next.forceActiveFocus(Qt.TabFocusReason)
        else if (!event.isAutoRepeat && !inNavigation && (key === Qt.Key_Left || key === Qt.Key_Up)) _returnToSidebar()
        return true
    }

    Rectangle {
        anchors.fill: parent
        color: shell.skin.background
    }

    // The hubs: one child per hub in AppHubId order, the current one shown.
    Item {
        id: content
        x: shell._rail ? TvShell.railCollapsedWidth(shell._preset) : 0
        y: shell._rail ? 0 : TvShell.topBarHeight(shell._preset)
        width: shell.width - x
        height: shell.height - y

        Repeater {
            id: tabs
            model: shell._ready ? TvShell.hubs() : []
            Item {
                id: tab
                required property string modelData
                readonly property string hub: modelData
                readonly property bool active: hub === shell._effectiveHub
                readonly property bool visited: shell._drawnVisited.indexOf(hub) >= 0
                property Item screen: null
                readonly property Item scope: scopeNode
                objectName: "tv_shell_tab_" + hub
                anchors.fill: parent
                visible: active
                enabled: active

                FocusScope {
                    id: scopeNode
                    property bool tvTraversalScope: true
                    objectName: "MainContentScope_" + tab.hub
                    anchors.fill: parent
                    focus: true
                }

                property var _incubator: null
                function build(asynchronously) {
                    const spec = TvShell.hubScreen(hub, AppTheme.locale)
                    const properties = Object.assign({ returnToSidebar: shell._returnToSidebar, focus: true },
                                                     spec.properties)
                    const component = TvShell.screenComponent(spec.type)
                    if (component && asynchronously) {
                        _incubator = component.incubateObject(scopeNode, properties, Qt.Asynchronous)
                        const settle = () => {
                            if (_incubator.status === Component.Loading) return
                            const made = _incubator.status === Component.Ready ? _incubator.object : null
                            _incubator = null
                            place(made, spec, properties)
                        }
                        if (_incubator.status === Component.Loading) _incubator.onStatusChanged = settle
                        else settle()
                        return
                    }
                    place(component ? component.createObject(scopeNode, properties) : null, spec, properties)
                }
                function place(made, spec, properties) {
                    if (!made) {
                        made = placeholder.createObject(scopeNode, Object.assign(properties, {
                            hubId: hub, title: spec.label
                        }))
                    }
                    if (spec.key) made.objectName = spec.key
                    made.anchors.fill = scopeNode
                    screen = made
                }
                onVisitedChanged: if (visited && !screen && !_incubator) build(false)
                Component.onCompleted: if (visited && !screen && !_incubator) build(shell.buildHubsAsynchronously)

                // Browse titles follow the language.
                Connections {
                    target: AppTheme
                    enabled: tab.screen !== null
                    function onLocaleChanged() {
                        const spec = TvShell.hubScreen(tab.hub, AppTheme.locale)
                        if (spec.properties.title !== undefined) tab.screen.title = spec.properties.title
                    }
                }
            }
        }
    }

    Component {
        id: placeholder
        HubPlaceholder {}
    }

    // The chrome over the content: a rail at the full height (its expanded width overlays the
    // content, which never moves), or a top bar at the full width.
    Loader {
        id: chromeLoader
        z: 1
        width: shell._rail ? (shell._railExpanded ? TvShell.railExpandedWidth(shell._preset)
                                                  : TvShell.railCollapsedWidth(shell._preset))
                           : shell.width
        height: shell._rail ? shell.height : TvShell.topBarHeight(shell._preset)
        focus: true
        active: shell._ready
        sourceComponent: TvNavChrome {
            objectName: (shell._rail ? "tv_nav_rail_" : "tv_nav_top_") + Themes.skin(shell._preset, true).presetName
            preset: shell._preset
            destinations: shell._destinations
            selectedHub: shell._effectiveHub
            expanded: shell._navFocused || shell._navHovered
            backdrop: content
            onSelected: hubId => shell._selectHub(hubId)
            onFocusContent: shell._focusMainContent()
            onHoverReported: hovered => { if (shell._navHovered !== hovered) shell._navHovered = hovered }
            onFocusReported: focused => { if (shell._navFocused !== focused) shell._navFocused = focused }
        }
    }
}
