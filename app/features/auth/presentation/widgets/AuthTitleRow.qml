import QtQuick
import App

// The sign-in pages' title row: Cancel (focused when the page opens), the title, and room at the
// right end for an action (`trailing`).
Item {
    id: row
    property var skin: AppTheme.skin
    property string title: ""
    property string cancelLabel: "Cancel"
    property alias trailing: trailingSlot.data
    readonly property Item cancelButton: cancel
    signal cancelled()

    height: 48

    AuthButton {
        id: cancel
        objectName: "auth_cancel"
        anchors.verticalCenter: parent.verticalCenter
        filled: false
        icon: "arrow_back"
        text: row.cancelLabel
        autofocus: true
        action: () => row.cancelled()
    }
    AppText {
        anchors.left: cancel.right
        anchors.leftMargin: 24
        anchors.right: trailingSlot.left
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        elide: Text.ElideRight
        font.family: row.skin.displayFont
        font.pixelSize: 26
        font.weight: Font.Black
        color: row.skin.textPrimary
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: parent.height
    }
}
