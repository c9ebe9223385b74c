import QtQuick
import App

// A settings row: an icon tile, a title above a description, and a right-hand element given
// by the card kind. Focusable (scale 1.02, corner radius 10); arrow left hands focus back to
// the shell's navigation, arrow right stays put.
TvFocusable {
    id: card

    property string icon: ""
    property string title: ""
    property string description: ""
    // The icon tile tinted with the accent (a toggle that is on).
    property bool iconAccent: false
    property bool iconMuted: false
    property bool loading: false
    property bool accentBar: false
    property var returnToSidebar: null
    default property alias trailing: trailingRow.data

    width: parent ? parent.width : 600
    height: Math.max(76, textColumn.implicitHeight + 28)
    radius: 10
    focusScale: 1.02
    arrowLeft: () => { if (returnToSidebar) returnToSidebar() }
    arrowRight: () => {}
    Accessible.name: title

    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: card.skin.surface
        border.width: 1
        border.color: card.skin.divider
    }
    Rectangle {  // accent bar
        visible: card.accentBar
        x: 0; y: 12
        width: 4; height: parent.height - 24
        radius: 2
        color: card.skin.accent
    }
    Rectangle {
        id: tile
        x: 18
        anchors.verticalCenter: parent.verticalCenter
        width: 44; height: 44
        radius: 10
        color: card.iconAccent ? card.alpha(card.skin.accent, 0.18) : card.skin.surfaceRaised
        AppText {
            anchors.centerIn: parent
            visible: !card.loading
            text: card.icon
            font.family: "Material Icons"
            font.pixelSize: 24
            color: card.iconAccent ? card.skin.accent : card.iconMuted ? card.skin.textMuted : card.skin.textSecondary
        }
        Spinner {
            anchors.centerIn: parent
            visible: card.loading
            running: card.loading
            size: 22
            color: card.skin.accent
        }
    }
    Column {
        id: textColumn
        anchors.left: tile.right
        anchors.leftMargin: 16
        anchors.right: trailingRow.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        AppText {
            width: parent.width
            text: card.title
            font.family: card.skin.displayFont
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: card.skin.textPrimary
            elide: Text.ElideRight
        }
        AppText {
            width: parent.width
            visible: text.length > 0
            text: card.description
            font.family: card.skin.bodyFont
            font.pixelSize: 14
            color: card.skin.textSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
    }
}
