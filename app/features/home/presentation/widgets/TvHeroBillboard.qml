import QtQuick
import Qt5Compat.GraphicalEffects
import App

// The large billboard at the top of the classic home: the item's backdrop under the skin's
// fades, its type, title, facts and overview, and Play, My List and More Info. Without an item
// it is an empty block that takes no focus.
Item {
    id: billboard

    property var skin: AppTheme.skin
    property var texts: HomeFeed.texts(AppTheme.locale)
    property var item: null
    property bool isInMyList: false
    property var play: null
    property var toggleMyList: null
    property var moreInfo: null
    property var arrowLeft: null
    property bool autofocus: false

    readonly property bool hasItem: item !== null && item !== undefined
    readonly property var facts: hasItem ? HomeFeed.facts(item) : ({})
    readonly property bool darkSkin: skin.dark
    readonly property bool classicDark: skin.preset === 0 && skin.dark
    readonly property Item playButton: playButton
    readonly property color secondaryFill: darkSkin ? Qt.rgba(skin.surface.r, skin.surface.g, skin.surface.b, 0.78)
                                                    : skin.surfaceRaised

    width: parent ? parent.width : 0
    height: hasItem ? 520 : 480

    // Play takes focus when the billboard first shows an item, unless focus is elsewhere than in
    // the billboard's own area (the navigation beside the home keeps it).
    function _autofocus() {
        if (!autofocus || !hasItem) return
        const focused = Routes.activeFocusItem(billboard)
        if (focused && !TvFocus.isWithin(focused, TvFocus.traversalScopeOf(billboard))) return
        playButton.forceActiveFocus()
    }
    Component.onCompleted: _autofocus()
    onHasItemChanged: _autofocus()

    Rectangle {
        anchors.fill: parent
        visible: !billboard.hasItem
        color: billboard.skin.backgroundDeep
    }

    Item {
        anchors.fill: parent
        visible: billboard.hasItem

        Rectangle { anchors.fill: parent; color: billboard.skin.surface }
        Image {
            objectName: "billboardBackdrop"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 520
            source: billboard.facts.backdropUrl || ""
            fillMode: Image.PreserveAspectCrop
            verticalAlignment: Image.AlignTop
            sourceSize.width: 960
            asynchronous: true
            visible: status === Image.Ready
        }
        Rectangle {  // side fade
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(billboard.skin.background.r, billboard.skin.background.g, billboard.skin.background.b, 0.9) }
                GradientStop { position: 0.35; color: Qt.rgba(billboard.skin.background.r, billboard.skin.background.g, billboard.skin.background.b, 0.6) }
                GradientStop { position: 0.8; color: "transparent" }
            }
        }
        Rectangle {  // bottom fade
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 0.6; color: Qt.rgba(billboard.skin.background.r, billboard.skin.background.g, billboard.skin.background.b, 0.5) }
                GradientStop { position: 1; color: billboard.skin.background }
            }
        }

        Column {
            id: content
            x: 200
            width: Math.max(0, billboard.width - 200 - billboard.width * 0.38)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 40

            Row {
                spacing: 8
                Rectangle {
                    visible: billboard.skin.showBrandBadge
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    radius: 4
                    color: billboard.skin.accent
                    AppText {
                        anchors.centerIn: parent
                        text: "rovella".charAt(0).toUpperCase()
                        color: billboard.skin.onAccent
                        font.family: billboard.skin.displayFont
                        font.pixelSize: 13
                        font.weight: Font.Black
                        font.letterSpacing: 1.5
                    }
                }
                AppText {
                    objectName: "billboardType"
                    text: billboard.facts.isTv ? billboard.texts.series : billboard.texts.film
                    color: billboard.skin.textSecondary
                    font.family: billboard.skin.monoFont
                    font.pixelSize: 13
                    font.weight: Font.ExtraBold
                    font.letterSpacing: 4
                }
            }
            Item { width: 1; height: 10 }
            AppText {
                id: titleText
                objectName: "billboardTitle"
                width: parent.width
                text: billboard.facts.title || ""
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                lineHeight: 1.1
                color: billboard.skin.textPrimary
                font.family: billboard.skin.displayFont
                font.pixelSize: 38
                font.weight: Font.Black
                layer.enabled: billboard.darkSkin
                layer.effect: Glow { radius: 16; samples: 33; color: "black"; spread: 0.1 }
            }
            Item { width: 1; height: 12 }
            Row {
                objectName: "billboardFacts"
                spacing: 12
                Row {
                    visible: billboard.facts.rated === true
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: String(billboard.texts.ratingLabel).replace("{r}", billboard.facts.rating)
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "star"
                        font.family: "Material Icons"
                        font.pixelSize: 17
                        color: billboard.skin.rating
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: billboard.facts.rating || ""
                        color: billboard.skin.textPrimary
                        font.family: billboard.skin.monoFont
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }
                }
                AppText {
                    objectName: "billboardYear"
                    visible: text !== ""
                    text: billboard.facts.year || ""
                    color: billboard.skin.textSecondary
                    font.family: billboard.skin.monoFont
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Rectangle {
                    width: age.implicitWidth + 10
                    height: age.implicitHeight + 4
                    color: "transparent"
                    border.width: 1
                    border.color: billboard.skin.divider
                    AppText {
                        id: age
                        anchors.centerIn: parent
                        text: billboard.texts.ageBadge
                        color: billboard.skin.textSecondary
                        font.family: billboard.skin.monoFont
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }
                }
                AppText {
                    visible: text !== ""
                    text: billboard.facts.duration || ""
                    color: billboard.skin.textSecondary
                    font.family: billboard.skin.monoFont
                    font.pixelSize: 15
                }
            }
            Item { width: 1; height: 12 }
            AppText {
                objectName: "billboardOverview"
                visible: text !== ""
                width: parent.width
                text: billboard.facts.overview || ""
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                lineHeight: 1.4
                color: billboard.skin.textPrimary
                font.family: billboard.skin.bodyFont
                font.pixelSize: 16
                layer.enabled: billboard.darkSkin
                layer.effect: Glow { radius: 8; samples: 17; color: "black"; spread: 0.1 }
            }
            Item { width: 1; height: 20 }
            Flow {
                width: Math.max(parent.width, 480)
                spacing: 16
                BillboardButton {
                    id: playButton
                    objectName: "billboardPlay"
                    icon: "play_arrow"
                    label: billboard.texts.play
                    weight: Font.ExtraBold
                    primary: true
                    fill: billboard.classicDark ? "white" : billboard.skin.accent
                    ink: billboard.classicDark ? "black" : billboard.skin.onAccent
                    enabled: billboard.hasItem
                    arrowLeft: billboard.arrowLeft
                    focusColor: billboard.skin.accent
                    action: () => { if (billboard.play) billboard.play() }
                }
                BillboardButton {
                    objectName: "billboardMyList"
                    fill: billboard.secondaryFill
                    ink: billboard.skin.textPrimary
                    enabled: billboard.hasItem
                    arrowLeft: billboard.arrowLeft
                    icon: billboard.isInMyList ? "check" : "add"
                    label: billboard.isInMyList ? billboard.texts.inMyList : billboard.texts.myList
                    action: () => { if (billboard.toggleMyList) billboard.toggleMyList() }
                }
                BillboardButton {
                    objectName: "billboardMoreInfo"
                    fill: billboard.secondaryFill
                    ink: billboard.skin.textPrimary
                    enabled: billboard.hasItem
                    arrowLeft: billboard.arrowLeft
                    icon: "info_outline"
                    label: billboard.texts.moreInfo
                    action: () => { if (billboard.moreInfo) billboard.moreInfo() }
                }
            }
        }
    }

    component BillboardButton: TvFocusable {
        id: button
        property string icon: ""
        property string label: ""
        property int weight: Font.Bold
        property bool primary: false
        property color fill: skin.surface
        property color ink: skin.textPrimary

        width: buttonRow.implicitWidth + 48
        height: 52
        radius: skin.controlRadius
        focusScale: 1.06
        focusBorderWidth: 2.5
        Accessible.name: label

        Rectangle {
            anchors.fill: parent
            radius: button.radius
            color: button.fill
            border.width: button.primary ? 0 : 1
            border.color: skin.divider
        }
        Row {
            id: buttonRow
            anchors.centerIn: parent
            spacing: 8
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.icon
                font.family: "Material Icons"
                font.pixelSize: 24
                color: button.ink
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                color: button.ink
                font.family: skin.bodyFont
                font.pixelSize: 18
                font.weight: button.weight
            }
        }
    }
}
