import QtQuick
import App

// The linked AniList account's anime list, one status at a time, as a grid of poster cards with
// the watched count and the user's score, and "+1 Ep" under each card. Without a link it invites
// the user to connect one (the link page; the list shows by itself once linked). Loads and
// saves belong to the AniList holders: the page shows their state and no error of its own.
//
// Focus: no control takes focus on its own; up from the header and the status row goes to the
// hub's segment (arrowUp); left on the first status chip and on a grid line's first card or
// button returns to the navigation, and so does a back request.
FocusScope {
    id: screen

    property var returnToSidebar: null
    property var arrowUp: null
    readonly property var skin: AppTheme.skin
    readonly property alias anilist: anilist
    readonly property alias grid: grid
    readonly property var t: anilist.texts

    AnilistLibraryModel {
        id: anilist
        locale: AppTheme.locale
    }

    function _returnToSidebar() { if (returnToSidebar) returnToSidebar() }
    function _arrowUp() { if (arrowUp) arrowUp() }
    function _openLinkScreen() {
        const navigator = Routes.navigatorOf(screen)
        const link = TvShell.screenComponent("TvAnilistLinkScreen")
        if (navigator && link) navigator.pushPage(link)
    }
    function _openDetail(item) {
        const navigator = Routes.navigatorOf(screen)
        const detail = TvShell.screenComponent("TvDetailScreen")
        if (navigator && detail) navigator.pushPage(detail, { item: item })
    }

    PopGuard {
        canPop: false
        onPopRefused: screen._returnToSidebar()
    }

    Rectangle {
        anchors.fill: parent
        color: screen.skin.background
    }

    // ---- not linked ------------------------------------------------------------------------
    Column {
        objectName: "anilist_invite"
        visible: !anilist.linked
        anchors.centerIn: parent
        width: Math.min(540, screen.width - 96)
        spacing: 16
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "auto_awesome"
            font.family: "Material Icons"
            font.pixelSize: 64
            color: screen.skin.accent
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screen.t.inviteTitle
            font.family: screen.skin.displayFont
            font.pixelSize: 24
            font.weight: Font.ExtraBold
            color: screen.skin.textPrimary
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screen.t.inviteText
            font.family: screen.skin.bodyFont
            font.pixelSize: 15
            color: screen.skin.textSecondary
        }
        Item { width: 1; height: 8 }
        TvFocusable {
            id: connectButton
            objectName: "anilist_connect"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !anilist.linked
            width: connectLabel.implicitWidth + 48
            height: 48
            radius: Math.max(2, Math.min(24, screen.skin.controlRadius))
            focusScale: 1.05
            arrowLeft: screen._returnToSidebar
            arrowUp: screen._arrowUp
            action: screen._openLinkScreen
            Accessible.name: screen.t.inviteButton
            Rectangle {
                anchors.fill: parent
                radius: connectButton.radius
                color: screen.skin.accent
            }
            AppText {
                id: connectLabel
                anchors.centerIn: parent
                text: screen.t.inviteButton
                font.family: screen.skin.bodyFont
                font.pixelSize: 16
                font.weight: Font.Bold
                color: screen.skin.onAccent
            }
        }
    }

    // ---- linked ----------------------------------------------------------------------------
    Column {
        id: top
        visible: anilist.linked
        x: 64
        y: 28
        width: screen.width - 128
        spacing: 18

        LibraryHeader {
            width: parent.width
            icon: "auto_awesome"
            title: anilist.viewerName
            badge: anilist.badge

            TvFocusable {
                id: refreshButton
                objectName: "anilist_refresh"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: refreshRow.implicitWidth + 28
                height: 40
                radius: Math.max(2, Math.min(20, screen.skin.controlRadius))
                focusScale: 1.04
                arrowUp: screen._arrowUp
                action: anilist.refresh  // the model does nothing while a load runs
                Accessible.name: screen.t.refresh
                Rectangle {
                    anchors.fill: parent
                    radius: refreshButton.radius
                    color: screen.skin.surface
                    border.width: 1
                    border.color: screen.skin.divider
                }
                Row {
                    id: refreshRow
                    anchors.centerIn: parent
                    spacing: 8
                    Spinner {
                        objectName: "anilist_refresh_progress"
                        visible: anilist.isLoading
                        anchors.verticalCenter: parent.verticalCenter
                        size: 18
                        color: screen.skin.accent
                        running: visible
                    }
                    AppText {
                        visible: !anilist.isLoading
                        anchors.verticalCenter: parent.verticalCenter
                        text: "refresh"
                        font.family: "Material Icons"
                        font.pixelSize: 18
                        color: screen.skin.textSecondary
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: screen.t.refresh
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: screen.skin.textPrimary
                    }
                }
            }
        }

        TvChipRow {
            objectName: "anilist_statuses"
            Repeater {
                model: anilist.statuses
                TvFilterChip {
                    required property int index
                    required property var modelData
                    objectName: "anilist_status_" + index
                    label: modelData.label
                    selected: index === anilist.selectedIndex
                    focusScale: 1.04
                    arrowUp: screen._arrowUp
                    arrowLeft: index === 0 ? screen._returnToSidebar : null
                    action: () => anilist.selectStatus(index)
                }
            }
        }
    }

    Item {
        id: content
        visible: anilist.linked
        anchors.top: top.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Spinner {
            objectName: "anilist_loading"
            anchors.centerIn: parent
            visible: anilist.isLoading && anilist.entries.count === 0
            running: visible
            size: 40
            color: screen.skin.accent
        }
        Column {
            objectName: "anilist_empty"
            anchors.centerIn: parent
            visible: !anilist.isLoading && anilist.entries.count === 0
            spacing: 12
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "playlist_play"
                font.family: "Material Icons"
                font.pixelSize: 56
                color: screen.skin.textMuted
                opacity: 0.4
            }
            AppText {
                objectName: "anilist_empty_text"
                anchors.horizontalCenter: parent.horizontalCenter
                text: anilist.emptyText
                font.family: screen.skin.bodyFont
                font.pixelSize: 15
                color: screen.skin.textSecondary
            }
        }

        TvPosterGrid {
            id: grid
            anchors.fill: parent
            visible: anilist.entries.count > 0
            model: anilist.entries
            maxCardWidth: 260
            cardAspect: 0.56
            delegate: Item {
                id: cell
                required property int index
                required property var item
                required property string title
                required property string score
                required property string progress
                width: grid.cellWidth
                height: grid.cellHeight
                readonly property var leftEdge: grid.columnOf(cell.index) === 0 ? screen._returnToSidebar : null

                AnilistEntryCard {
                    objectName: "anilist_card_" + cell.index
                    x: grid.cardX(cell.index)
                    width: grid.cardWidth
                    height: grid.cardHeight - plusOne.height - 10
                    posterUrl: cell.item ? cell.item.poster_url || "" : ""
                    title: cell.title
                    score: cell.score
                    progress: cell.progress
                    arrowLeft: cell.leftEdge
                    action: () => screen._openDetail(cell.item)
                }
                TvFocusable {
                    id: plusOne
                    objectName: "anilist_plus_one_" + cell.index
                    x: grid.cardX(cell.index)
                    y: grid.cardHeight - height
                    width: grid.cardWidth
                    height: 38
                    radius: Math.max(2, Math.min(19, screen.skin.controlRadius))
                    focusScale: 1.03
                    arrowLeft: cell.leftEdge
                    action: () => anilist.addEpisode(cell.index)
                    Accessible.name: screen.t.plusOne
                    Rectangle {
                        anchors.fill: parent
                        radius: plusOne.radius
                        color: screen.skin.surface
                        border.width: 1
                        border.color: screen.skin.divider
                    }
                    AppText {
                        anchors.centerIn: parent
                        text: screen.t.plusOne
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 14
                        font.weight: Font.Bold
                        color: screen.skin.accent
                    }
                }
            }
            footer: Item { width: grid.width; height: 40 }
        }
    }
}
