pragma Singleton
import QtQuick
import App

// Offers the theme picker once per installation: only on the current route, only while it
// has not been seen, and one picker at a time.
QtObject {
    id: prompt

    // The item the picker is showing for (a weak reference: null once that item is gone).
    property Item showingFor: null
    property var popup: null
    readonly property bool showing: popup !== null && popup.visible
    readonly property Item dialog: popup ? popup.contentItem : null

    // Resolves once the picker has closed, at once when nothing is shown.
    function showIfNeeded(context) {
        return new Promise((resolve, reject) => {
            if ((showingFor && Routes.isMounted(showingFor)) || !Routes.isMounted(context)
                    || SettingsProvider.hasSeenThemePrompt || !Routes.isCurrentRoute(context)) {
                resolve()
                return
            }
            showingFor = context
            const previousFocus = Routes.activeFocusItem(context)
            let opened = null
            const finish = error => {
                if (showingFor === context) showingFor = null
                if (Routes.isMounted(context) && !SettingsProvider.hasSeenThemePrompt)
                    SettingsProvider.markThemePromptSeen()
                if (prompt.popup === opened) prompt.popup = null
                // A picker whose item has gone went with it.
                if (opened && Routes.isMounted(context)) opened.destroy()
                if (previousFocus && Routes.isMounted(previousFocus)) previousFocus.forceActiveFocus()
                if (error) reject(error)
                else resolve()
            }
            try {
                // Made at run time: a singleton that names the module's controls statically
                // forms a load cycle with them.
                const component = Qt.createComponent(Qt.resolvedUrl("TvThemeDiscoveryPopup.qml"))
                opened = component.createObject(context)
                if (!opened) throw new Error("theme picker could not be created: " + component.errorString())
                prompt.popup = opened
                opened.closed.connect(() => finish(null))
                opened.open()
            } catch (error) {
                finish(error)
            }
        })
    }
}
