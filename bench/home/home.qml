import QtQuick
import App

// The classic home, started from the cached snapshot.
Item {
    width: 1280
    height: 720
    readonly property Flickable page: screen.content
    function rowLists() {
        const out = [findChild(page, "homeHistoryRow").list]
        for (const name of ["trending", "top10", "popularMovies", "topRated", "popularTv", "asianDrama",
                            "actionMovies", "sciFiMovies", "comedyMovies", "anime"])
            out.push(page.rowOf(name).list)
        return out
    }
    function findChild(item, name) {
        for (let i = 0; i < item.children.length; ++i) {
            const c = item.children[i]
            if (c.objectName === name) return c
            const found = findChild(c, name)
            if (found) return found
        }
        return null
    }
    TvHomeScreen {
        id: screen
        anchors.fill: parent
        focus: true
    }
}
