import QtQuick
import App

// The failure of a catalogue row that has nothing to show: its title, the message and a retry
// button that the caller builds (`buttonBuilder` is a Component given `retry`).
Item {
    id: state

    property var skin: AppTheme.skin
    property string title: ""
    property string message: ""
    property real leftInset: 64
    property real rightInset: 64
    property real topInset: 8
    property real bottomInset: 16
    property real titleFontSize: 19
    property int titleFontWeight: Font.Bold
    property real spacing: 8
    property var retry: null
    property Component buttonBuilder: null
    readonly property Item button: buttonLoader.item

    implicitHeight: topInset + column.implicitHeight + bottomInset
    height: implicitHeight

    Column {
        id: column
        x: state.leftInset
        y: state.topInset
        width: Math.max(0, state.width - state.leftInset - state.rightInset)
        AppText {
            width: parent.width
            text: state.title
            elide: Text.ElideRight
            color: state.skin.textPrimary
            font.family: state.skin.displayFont
            font.pixelSize: state.titleFontSize
            font.weight: state.titleFontWeight
        }
        Item { width: 1; height: 8 }
        AppText {
            objectName: "rowErrorMessage"
            width: parent.width
            text: state.message
            wrapMode: Text.Wrap
            color: state.skin.textSecondary
            font.family: state.skin.bodyFont
            font.pixelSize: 14
        }
        Item { width: 1; height: state.spacing }
        Loader {
            id: buttonLoader
            sourceComponent: state.buttonBuilder
            onLoaded: if (item.retry !== undefined) item.retry = Qt.binding(() => state.retry)
        }
    }
}
