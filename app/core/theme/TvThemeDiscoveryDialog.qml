import QtQuick
import App

// The one-time theme picker: five preview cards, a description of the previewed preset,
// and "keep classic" or "use selected".
Item {
    id: prompt
    property var skin: AppTheme.skin
    property bool dark: skin.dark
    property string locale: AppTheme.locale
    property int selectedPreset: 0
    property int previewedPreset: 0
    readonly property var texts: Themes.texts(locale)
    readonly property var selectedSkin: Themes.skin(selectedPreset, dark)
    readonly property var previewedSkin: Themes.skin(previewedPreset, dark)

    // The preset cards in order, and the buttons: 0 keeps classic, 1 applies.
    function card(i) { return cardRepeater.itemAt(i) }
    function button(i) { return buttonRepeater.itemAt(i) }

    signal keepClassic()
    signal applySelected(int preset)
    signal dismissed()

    anchors.fill: parent
    Accessible.role: Accessible.Dialog
    Accessible.name: texts.themePromptTitle
    Accessible.description: texts.themePromptSubtitle

    Rectangle {  // scrim: a click outside closes
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        MouseArea { anchors.fill: parent; onClicked: prompt.dismissed() }
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
            if (TvFocus.tryHandleBack()) prompt.dismissed()
            event.accepted = true
        }
    }

    Rectangle {
        id: dialog
        anchors.centerIn: parent
        width: Math.min(920, parent.width - 48)
        height: content.height + 48
        color: prompt.skin.surface
        radius: Math.max(8, Math.min(16, prompt.skin.cardRadius))
        border.width: 1
        border.color: prompt.skin.divider
        MouseArea { anchors.fill: parent }  // clicks inside stay inside

        FocusScope {
            id: scope
            focus: true
            anchors.fill: parent
            Keys.onPressed: event => {
                event.accepted = TvFocus.handleDpadArrow(event, scope, null)
            }

            Column {
                id: content
                x: 24; y: 24
                width: parent.width - 48
                spacing: 18

                Row {
                    spacing: 14
                    ZelvikTvMark { skin: prompt.skin; size: 30; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        AppText {
                            text: prompt.texts.themePromptTitle
                            font.family: prompt.skin.displayFont
                            font.pixelSize: 22
                            font.weight: Font.ExtraBold
                            color: prompt.skin.textPrimary
                        }
                        AppText {
                            text: prompt.texts.themePromptSubtitle
                            font.family: prompt.skin.bodyFont
                            font.pixelSize: 15
                            color: prompt.skin.textSecondary
                        }
                    }
                }

                Flickable {
                    id: strip
                    width: parent.width
                    height: cards.height + 8
                    contentWidth: cards.width
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Row {
                        id: cards
                        y: 4
                        x: 4
                        spacing: 10
                        Repeater {
                            id: cardRepeater
                            model: 5
                            ThemePreviewCard {
                                skin: prompt.skin
                                preset: index
                                dark: prompt.dark
                                locale: prompt.locale
                                selected: index === prompt.selectedPreset
                                autofocus: index === 0
                                action: () => { prompt.selectedPreset = index; prompt.previewedPreset = index }
                                onFocusChange: focused => { if (focused) prompt.previewedPreset = index }
                            }
                        }
                    }
                }

                Rectangle {
                    width: parent.width
                    height: 36
                    radius: 6
                    color: prompt.skin.background
                    Row {
                        x: 12
                        spacing: 8
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            width: 10; height: 10; radius: 5
                            anchors.verticalCenter: parent.verticalCenter
                            color: prompt.previewedSkin.accent
                        }
                        AppText {
                            width: content.width - 50
                            text: Themes.presetName(prompt.previewedPreset, prompt.locale) + " — "
                                  + Themes.presetTagline(prompt.previewedPreset, prompt.locale)
                            font.family: prompt.skin.bodyFont
                            font.pixelSize: 14
                            color: prompt.skin.textPrimary
                            elide: Text.ElideRight
                        }
                    }
                }

                Row {
                    anchors.right: parent.right
                    spacing: 12
                    Repeater {
                        id: buttonRepeater
                        model: 2
                        TvFocusable {
                            id: button
                            readonly property bool apply: index === 1
                            skin: prompt.skin
                            width: label.implicitWidth + 40
                            height: 44
                            focusScale: 1.02
                            focusBorderWidth: 2
                            radius: Math.max(4, Math.min(12, prompt.skin.controlRadius))
                            action: () => apply ? prompt.applySelected(prompt.selectedPreset)
                                                : prompt.keepClassic()
                            Accessible.name: label.text
                            Rectangle {
                                anchors.fill: parent
                                radius: button.radius
                                color: button.apply ? prompt.selectedSkin.accent : prompt.skin.background
                                border.width: button.apply ? 0 : 1
                                border.color: prompt.skin.divider
                                AppText {
                                    id: label
                                    anchors.centerIn: parent
                                    text: button.apply ? prompt.texts.themePromptUseSelected
                                                       : prompt.texts.themePromptKeepClassic
                                    font.family: prompt.skin.bodyFont
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: button.apply ? prompt.selectedSkin.onAccent
                                                        : prompt.skin.textPrimary
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
