import QtQuick
import QtQuick.Controls
import App

// The page of one cast or crew member: photo, name, badges, biography and a sortable grid of
// their titles. While the person loads it shows the name and photo the caller passed.
FocusScope {
    id: page

    property int personId: 0
    property string name: ""
    property string profileUrl: ""
    property bool keptWhileCovered: true
    readonly property bool covered: StackView.status === StackView.Inactive
    readonly property var skin: AppTheme.skin
    property bool tvTraversalScope: true

    focus: true

    Rectangle { anchors.fill: parent; color: page.skin.background }

    Loader {
        anchors.fill: parent
        focus: true
        active: page.keptWhileCovered || !page.covered
        sourceComponent: personContent
    }

    Keys.onPressed: event => {
        event.accepted = TvFocus.handleDpadArrow(event, page, null)
    }

    function close() {
        const navigator = Routes.navigatorOf(page)
        if (navigator) navigator.popPage(null)
    }
    function openTitle(component, item) {
        const navigator = Routes.navigatorOf(page)
        if (navigator && component) navigator.pushPage(component, { item: item, keptWhileCovered: false })
    }

    Component {
        id: personContent
        FocusScope {
            id: personView
            focus: true
            readonly property var view: person.view
            readonly property var texts: person.texts
            readonly property var credits: view.credits || []

            TvPersonState {
                id: person
                personId: page.personId
                locale: AppTheme.locale
            }
            Component.onCompleted: person.open(personView)

            // Loading: the caller's photo and name.
            Item {
                anchors.fill: parent
                visible: person.status === "loading"
                BackButton {
                    id: loadingBack
                    x: 64
                    y: 40
                    focus: person.status === "loading"
                }
                Row {
                    x: 64
                    y: 120
                    spacing: 32
                    Photo {
                        width: 140
                        height: 210
                        source: page.profileUrl
                        decodeWidth: 300
                    }
                    Column {
                        spacing: 18
                        AppText {
                            objectName: "person_loading_name"
                            text: page.name
                            font.family: page.skin.displayFont
                            font.pixelSize: 36
                            font.weight: Font.Bold
                            color: page.skin.textPrimary
                        }
                        Spinner {
                            size: 32
                            color: page.skin.accent
                            running: person.status === "loading"
                        }
                    }
                }
            }

            // Error: "Person not found" or the failure.
            Column {
                anchors.centerIn: parent
                spacing: 18
                visible: person.status === "error"
                AppText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "error_outline"
                    font.family: "Material Icons"
                    font.pixelSize: 56
                    color: page.skin.textMuted
                }
                AppText {
                    objectName: "person_error"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: person.errorText
                    font.family: page.skin.bodyFont
                    font.pixelSize: 20
                    color: page.skin.textPrimary
                }
                BackButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    focus: person.status === "error"
                }
            }

            // The person: the header scrolls with the credits, which the grid builds as they come
            // into view (a person can have hundreds, each with a poster to fetch).
            TvPosterGrid {
                id: grid
                objectName: "person_credits"
                anchors.fill: parent
                visible: person.status === "ready"
                focus: person.status === "ready"
                sideMargin: 64
                // A count, not the list: a sort keeps the count, so the cards take the new order
                // in place and the view does not start over (which would rebuild the first card
                // and let its autofocus take the focus from the chip just pressed).
                model: personView.credits.length
                header: Item {
                    width: grid.width
                    height: column.height
                    Column {
                        id: column
                        x: 64
                        width: grid.width - 128
                        spacing: 24
                        topPadding: 40
                        bottomPadding: 24
                        BackButton {
                            objectName: "person_back"
                            focus: person.status === "ready" && personView.credits.length === 0
                        }
                        Row {
                            width: parent.width
                            spacing: 32
                            Photo {
                                width: 150
                                height: 225
                                source: personView.view.profileUrl || ""
                                decodeWidth: 350
                            }
                            Column {
                                width: parent.width - 182
                                spacing: 14
                                AppText {
                                    objectName: "person_name"
                                    width: parent.width
                                    text: personView.view.name || ""
                                    wrapMode: Text.Wrap
                                    font.family: page.skin.displayFont
                                    font.pixelSize: 36
                                    font.weight: Font.Bold
                                    color: page.skin.textPrimary
                                }
                                Flow {
                                    width: parent.width
                                    spacing: 10
                                    Repeater {
                                        model: personView.view.badges || []
                                        Rectangle {
                                            required property var modelData
                                            width: badgeText.implicitWidth + 20
                                            height: 28
                                            radius: Math.max(2, Math.min(8, page.skin.cardRadius))
                                            color: modelData.accent ? Qt.rgba(0, 0, 0, 0) : page.skin.surfaceRaised
                                            border.width: 1
                                            border.color: modelData.accent ? page.skin.accent : page.skin.divider
                                            AppText {
                                                id: badgeText
                                                anchors.centerIn: parent
                                                text: modelData.text
                                                font.family: page.skin.bodyFont
                                                font.pixelSize: 13
                                                color: modelData.accent ? page.skin.accent : page.skin.textSecondary
                                            }
                                        }
                                    }
                                }
                                AppText {
                                    width: parent.width
                                    visible: text !== ""
                                    text: personView.view.biography || ""
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 5
                                    elide: Text.ElideRight
                                    font.family: page.skin.bodyFont
                                    font.pixelSize: 15
                                    lineHeight: 1.3
                                    color: page.skin.textSecondary
                                }
                            }
                        }
                        Row {
                            spacing: 14
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: personView.texts.filmography
                                font.family: page.skin.displayFont
                                font.pixelSize: 24
                                font.weight: Font.Bold
                                color: page.skin.textPrimary
                            }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: countText.implicitWidth + 16
                                height: 26
                                radius: 6
                                color: page.skin.surfaceRaised
                                AppText {
                                    id: countText
                                    objectName: "person_count"
                                    anchors.centerIn: parent
                                    text: personView.view.countText || ""
                                    font.family: page.skin.bodyFont
                                    font.pixelSize: 13
                                    color: page.skin.textSecondary
                                }
                            }
                            Row {
                                objectName: "person_sorts"
                                spacing: 8
                                visible: personView.credits.length > 0
                                Repeater {
                                    model: person.sortOptions
                                    TvFocusable {
                                        id: chip
                                        required property var modelData
                                        objectName: "person_sort_" + modelData.code
                                        readonly property bool selected: person.sortCode === modelData.code
                                        width: chipLabel.implicitWidth + 28
                                        height: 36
                                        radius: 18
                                        action: () => { person.sortCode = chip.modelData.code }
                                        Accessible.name: modelData.label
                                        Rectangle {
                                            anchors.fill: parent
                                            radius: 18
                                            color: chip.selected ? page.skin.accent : page.skin.surfaceRaised
                                        }
                                        AppText {
                                            id: chipLabel
                                            anchors.centerIn: parent
                                            text: chip.modelData.label
                                            font.family: page.skin.bodyFont
                                            font.pixelSize: 14
                                            font.weight: chip.selected ? Font.Bold : Font.Normal
                                            color: chip.selected ? page.skin.onAccent : page.skin.textPrimary
                                        }
                                    }
                                }
                            }
                        }
                        AppText {
                            visible: personView.credits.length === 0
                            text: personView.texts.noCredits
                            font.family: page.skin.bodyFont
                            font.pixelSize: 16
                            color: page.skin.textSecondary
                        }
                    }
                }
                // Columns of at most 220, 18 apart, rows 22 apart.
                delegate: Item {
                    id: cell
                    required property int index
                    readonly property var modelData: personView.credits[index] || ({})
                    width: grid.cellWidth
                    height: grid.cellHeight
                    TvMovieCard {
                        objectName: "person_credit_" + cell.index
                        x: grid.cardX(cell.index)
                        width: grid.cardWidth
                        height: grid.cardHeight
                        item: cell.modelData
                        titleMaxLines: 1
                        showMediaTypeBadge: true
                        autofocus: cell.index === 0
                        action: () => page.openTitle(person.screenComponent("TvDetailScreen"), cell.modelData)
                    }
                }
                footer: Item { width: grid.width; height: 48 }
            }
        }
    }

    component BackButton: TvFocusable {
        id: back
        width: backRow.implicitWidth + 32
        height: 44
        radius: 22
        action: page.close
        Accessible.name: AppTheme.locale.startsWith("vi") ? "Quay lại" : AppTheme.locale.startsWith("zh") ? "返回" : "Back"
        Rectangle {
            anchors.fill: parent
            radius: 22
            color: page.skin.surfaceRaised
        }
        Row {
            id: backRow
            anchors.centerIn: parent
            spacing: 8
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: "arrow_back"
                font.family: "Material Icons"
                font.pixelSize: 20
                color: page.skin.textPrimary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: back.Accessible.name
                font.family: page.skin.bodyFont
                font.pixelSize: 15
                color: page.skin.textPrimary
            }
        }
    }

    component Photo: Rectangle {
        property alias source: image.source
        property int decodeWidth: 300
        radius: page.skin.cardRadius
        color: page.skin.surfaceRaised
        clip: true
        AppText {
            anchors.centerIn: parent
            visible: image.status !== Image.Ready
            text: "person"
            font.family: "Material Icons"
            font.pixelSize: 56
            color: page.skin.textMuted
        }
        Image {
            id: image
            anchors.fill: parent
            sourceSize.width: parent.decodeWidth
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: status === Image.Ready
        }
    }
}
