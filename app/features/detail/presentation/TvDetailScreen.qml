import QtQuick
import QtQuick.Controls
import App

// The page of one catalogue title (film, series or anime), pushed with the title's item alone.
// Its state lives in TvDetailState; a page pushed with keptWhileCovered false drops its content
// while another page covers it and builds it anew when uncovered.
FocusScope {
    id: detailPage

    property var item: ({})
    property bool keptWhileCovered: true
    readonly property bool covered: StackView.status === StackView.Inactive
    readonly property var skin: AppTheme.skin
    property bool tvTraversalScope: true

    focus: true

    Rectangle { anchors.fill: parent; color: detailPage.skin.background }

    Loader {
        id: body
        anchors.fill: parent
        focus: true
        active: detailPage.keptWhileCovered || !detailPage.covered
        sourceComponent: TvDetailContent {
            page: detailPage
            item: detailPage.item
        }
    }

    Keys.onPressed: event => {
        event.accepted = TvFocus.handleDpadArrow(event, detailPage, null)
    }
}
