import QtQuick
import Qt5Compat.GraphicalEffects
import App

// The poster card of every catalogue row and grid. The skin's card style picks the look: the
// classic card with its facts over the artwork, or the artwork above one of four footers.
//   item                 the title (an item's map form)
//   action               run on select and click; arrowLeft replaces the left arrow's move
//   focusChange(bool)    every focus gain and loss
//   revealItem           an outer row also scrolled into view when the card takes focus
TvFocusable {
    id: card

    property var item: ({})
    property int titleMaxLines: 1
    property bool showMediaTypeBadge: false

    readonly property var facts: MediaCards.facts(item, showMediaTypeBadge)
    readonly property string look: skin.cardMetadataStyle
    readonly property bool classic: look === "overlay"
    readonly property real borderWidth: skin.cardBorderWidth > 0 ? skin.cardBorderWidth : 0
    readonly property real innerRadius: MediaCards.innerRadius(skin.cardRadius, skin.cardBorderWidth)

    width: 150
    height: 225
    radius: classic ? 6 : skin.cardRadius
    focusScale: classic ? 1.12 : NaN
    focusColor: classic ? skin.focusColor : undefined
    focusBorderWidth: classic ? 3 : NaN
    showShadow: classic ? true : undefined
    Accessible.name: facts.title

    Loader {
        anchors.fill: parent
        sourceComponent: card.classic ? classicCard
                       : card.look === "cleanBelow" ? cleanBelowCard : framedCard
    }

    // At most `maxWidth` wide: a date the catalogue sent malformed is cut, not drawn past the card.
    component Badge: Rectangle {
        property alias text: label.text
        property real textSize: 12
        property real maxWidth: card.width - 16
        width: Math.min(label.implicitWidth + 12, maxWidth)
        height: label.implicitHeight + 6
        radius: 4
        color: Qt.rgba(0, 0, 0, 0.72)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.2)
        AppText {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 12)
            color: "white"
            font.family: card.skin.bodyFont
            font.pixelSize: parent.textSize
            font.weight: Font.Bold
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    component FooterTitle: AppText {
        width: parent ? parent.width : 0
        text: card.facts.title
        color: card.skin.textPrimary
        font.family: card.skin.bodyFont
        font.pixelSize: 12
        wrapMode: Text.Wrap
        maximumLineCount: card.titleMaxLines
        elide: Text.ElideRight
    }

    // Scaled down to fit its width, aligned left.
    component FitRow: Item {
        default property alias content: row.data
        width: parent ? parent.width : 0
        height: row.implicitHeight
        Row {
            id: row
            spacing: 0
            transformOrigin: Item.Left
            scale: row.implicitWidth > 0 ? Math.min(1, parent.width / row.implicitWidth) : 1
        }
    }

    Component {
        id: classicCard
        RoundedClip {
            radius: 6
            Rectangle { anchors.fill: parent; color: card.skin.surface }
            CardPoster { anchors.fill: parent; source: card.facts.posterUrl; title: card.facts.title }
            Badge {
                objectName: "yearBadge"
                x: 8; y: 8
                visible: card.facts.year !== ""
                text: card.facts.year
            }
            Badge {
                objectName: "typeBadge"
                anchors.right: parent.right
                anchors.rightMargin: 8
                y: 8
                visible: card.facts.classicBadge !== ""
                text: card.facts.classicBadge
                textSize: 10
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: strip.height + 28
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.8) }
                }
            }
            Row {
                id: strip
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                spacing: 4
                AppText {
                    objectName: "cardTitle"
                    width: strip.width - (ratingRow.visible ? ratingRow.width + strip.spacing : 0)
                    text: card.facts.title
                    color: "white"
                    font.family: card.skin.bodyFont
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    maximumLineCount: card.titleMaxLines
                    elide: Text.ElideRight
                }
                Row {
                    id: ratingRow
                    objectName: "ratingRow"
                    visible: card.facts.rated
                    anchors.bottom: parent.bottom
                    spacing: 2
                    AppText { text: "\u2605"; color: "#FFC107"; font.pixelSize: 12 }
                    AppText {
                        text: card.facts.rating || ""
                        color: "white"
                        font.family: card.skin.bodyFont
                        font.pixelSize: 12
                        font.weight: Font.Bold
                    }
                }
            }
        }
    }

    Component {
        id: cleanBelowCard
        Item {
            Item {
                id: panel
                width: parent.width
                height: parent.height - footer.height
                Rectangle {
                    id: panelShape
                    anchors.fill: parent
                    radius: card.skin.cardRadius
                    color: card.skin.surfaceRaised
                    layer.enabled: true
                    layer.effect: DropShadow {
                        color: Qt.rgba(0, 0, 0, card.skin.dark ? 0.3 : 0.1)
                        verticalOffset: 5
                        radius: 12
                        samples: 25
                        transparentBorder: true
                    }
                }
                RoundedClip {
                    anchors.fill: parent
                    radius: card.skin.cardRadius
                    CardPoster {
                        anchors.fill: parent
                        source: card.facts.posterUrl
                        title: card.facts.title
                        loadingColor: card.skin.surfaceRaised
                    }
                }
            }
            Column {
                id: footer
                objectName: "cleanBelowFooter"
                anchors.bottom: parent.bottom
                width: parent.width
                topPadding: 8
                spacing: 2
                FooterTitle { font.weight: Font.DemiBold }
                AppText {
                    objectName: "footerYear"
                    visible: card.facts.year !== ""
                    text: card.facts.year
                    color: card.skin.textMuted
                    font.family: card.skin.bodyFont
                    font.pixelSize: 11  // 10.5: whole pixels only
                    elide: Text.ElideRight
                    width: parent.width
                }
            }
        }
    }

    Component {
        id: framedCard
        Rectangle {
            color: card.skin.surface
            radius: card.skin.cardRadius
            border.width: card.borderWidth
            border.color: card.skin.divider
            RoundedClip {
                anchors.fill: parent
                anchors.margins: card.borderWidth
                radius: card.innerRadius
                CardPoster {
                    width: parent.width
                    height: parent.height - (hairline.visible ? 1 : 0) - footerLoader.height
                    source: card.facts.posterUrl
                    title: card.facts.title
                }
                Rectangle {
                    id: hairline
                    visible: card.look === "hairlineFooter"
                    y: parent.height - footerLoader.height - 1
                    width: parent.width
                    height: 1
                    color: card.skin.divider
                }
                Loader {
                    id: footerLoader
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: item ? item.implicitHeight : 0
                    sourceComponent: card.look === "formatChip" ? formatChipFooter
                                   : card.look === "hairlineFooter" ? hairlineFooter : belowArtworkFooter
                }
            }
        }
    }

    Component {
        id: formatChipFooter
        Column {
            objectName: "formatChipFooter"
            padding: 8
            spacing: 5
            FooterTitle { width: parent.width - 16; font.weight: Font.Bold }
            Rectangle {
                id: chip
                readonly property real room: parent.width - 16
                width: Math.min(room, chipText.implicitWidth * chipText.scale + 10)
                height: chipText.implicitHeight + 4
                radius: 4
                color: card.skin.surfaceRaised
                AppText {
                    id: chipText
                    objectName: "formatChip"
                    x: 5
                    anchors.verticalCenter: parent.verticalCenter
                    transformOrigin: Item.Left
                    scale: Math.min(1, (chip.room - 10) / Math.max(1, implicitWidth))
                    text: card.facts.chipText || ""
                    color: card.skin[card.facts.chipColor || "accent"]
                    font.family: card.skin.monoFont
                    font.pixelSize: 10  // 9.5: whole pixels only
                    font.weight: Font.Bold
                }
            }
        }
    }

    Component {
        id: hairlineFooter
        Column {
            objectName: "hairlineFooter"
            padding: 8
            spacing: 4
            FooterTitle { width: parent.width - 16; font.weight: Font.Bold }
            Item {
                width: parent.width - 16
                height: metaText.implicitHeight
                AppText {
                    id: metaText
                    objectName: "metaText"
                    width: parent.width - (metaRating.visible ? metaRating.implicitWidth + 6 : 0)
                    text: card.facts.metaText || ""
                    color: card.skin.textMuted
                    font.family: card.skin.monoFont
                    font.pixelSize: 10
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppText {
                    id: metaRating
                    anchors.right: parent.right
                    visible: card.facts.rated
                    text: card.facts.rating || ""
                    color: card.skin.rating
                    font.family: card.skin.monoFont
                    font.pixelSize: 10
                    font.weight: Font.Bold
                }
            }
        }
    }

    Component {
        id: belowArtworkFooter
        Column {
            objectName: "belowArtworkFooter"
            padding: 8
            spacing: 4
            FooterTitle {
                width: parent.width - 16
                font.family: card.skin.displayFont
                font.pixelSize: 13  // 12.5: whole pixels only
                font.weight: Font.DemiBold
            }
            FitRow {
                objectName: "metadataRow"
                width: parent.width - 16
                visible: card.facts.showMetadataRow
                AppText {
                    visible: text !== ""
                    text: card.facts.rowLead || ""
                    color: card.skin.textMuted
                    font.family: card.skin.monoFont
                    font.pixelSize: 10
                }
                AppText {
                    visible: text !== ""
                    text: card.facts.year || ""
                    color: card.skin.textMuted
                    font.family: card.skin.monoFont
                    font.pixelSize: 10
                }
                AppText {
                    visible: text !== ""
                    text: card.facts.rowSeparator || ""
                    color: card.skin.textMuted
                    font.family: card.skin.monoFont
                    font.pixelSize: 10
                }
                AppText {
                    visible: card.facts.rated
                    text: "\u2605" + (card.facts.rating || "")
                    color: card.skin.rating
                    font.family: card.skin.monoFont
                    font.pixelSize: 10
                }
            }
        }
    }
}
