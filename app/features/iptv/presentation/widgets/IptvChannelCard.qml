import QtQuick
import App

// One channel of the IPTV grid: the logo fitted into the free height (or the name on a raised
// panel when there is none or it fails), then the name, the group and the channel number.
TvFocusable {
    id: card

    property string name: ""
    property string group: ""
    property string number: ""
    property string logo: ""  // http(s) only

    radius: skin.cardRadius
    focusScale: 1.05
    focusColor: skin.focusColor
    Accessible.name: name

    readonly property bool _placeholder: logo === "" || picture.status === Image.Error

    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: card.skin.surface
        border.width: Math.max(1, card.skin.cardBorderWidth)
        border.color: card.skin.divider
    }
    Column {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        Item {
            id: logoArea
            width: parent.width
            height: Math.max(0, parent.height - nameText.height - groupLine.height - 2 * parent.spacing)
            Rectangle {
                objectName: "logo_placeholder"
                anchors.fill: parent
                visible: card._placeholder
                radius: Math.max(0, card.radius - 4)
                color: card.skin.surfaceRaised
                AppText {
                    anchors.fill: parent
                    anchors.margins: 6
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: card.name
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: card.skin.displayFont
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    color: card.skin.textPrimary
                }
            }
            Image {
                id: picture
                anchors.fill: parent
                visible: !card._placeholder
                source: card.logo
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: true
                sourceSize.height: 160
            }
        }
        AppText {
            id: nameText
            width: parent.width
            text: card.name
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: card.skin.bodyFont
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: card.skin.textPrimary
        }
        Row {
            id: groupLine
            width: parent.width
            spacing: 6
            AppText {
                width: parent.width - (numberText.visible ? numberText.implicitWidth + parent.spacing : 0)
                text: card.group
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: card.skin.bodyFont
                font.pixelSize: 11
                color: card.skin.textSecondary
            }
            AppText {
                id: numberText
                visible: card.number !== ""
                text: card.number
                font.family: card.skin.monoFont
                font.pixelSize: 11
                color: card.skin.textMuted
            }
        }
    }
}
