import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import App

// The exit screen over whatever lies below, blurred: "Keep Watching" answers false, "Exit App"
// (focused on opening) true, and back or escape false. Only the first answer counts. Opened
// by AppExitScreen.show, which reads its `result` once it has closed.
Popup {
    id: screen

    property bool tvLayout: true
    property bool reduceMotion: false
    property Item backdropSource: null
    property var result: null
    property bool _finishing: false

    readonly property var skin: AppTheme.skin
    readonly property var texts: TvShell.exitTexts(AppTheme.locale)
    readonly property Item keepWatchingButton: keepWatching
    readonly property Item exitButton: exitApp
    readonly property bool finishing: _finishing

    // Ease-out cubic, and the same curve run backwards for closing.
    readonly property var _easeOutCubic: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0]
    readonly property var _easeOutCubicReversed: [0.645, 0.0, 0.785, 0.39, 1.0, 1.0]

    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.NoAutoClose
    Overlay.modal: Item {}
    background: Item {}

    enter: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "opacity"; from: 0; to: 1
                duration: screen.reduceMotion ? 0 : 160
                easing.type: Easing.BezierSpline; easing.bezierCurve: screen._easeOutCubic
            }
            NumberAnimation {
                property: "scale"; from: screen.reduceMotion ? 1 : 0.96; to: 1
                duration: screen.reduceMotion ? 0 : 160
                easing.type: Easing.BezierSpline; easing.bezierCurve: screen._easeOutCubic
            }
        }
    }
    exit: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "opacity"; from: 1; to: 0
                duration: screen.reduceMotion ? 0 : 220
                easing.type: Easing.BezierSpline; easing.bezierCurve: screen._easeOutCubicReversed
            }
            NumberAnimation {
                property: "scale"; from: 1; to: screen.reduceMotion ? 1 : 0.96
                duration: screen.reduceMotion ? 0 : 220
                easing.type: Easing.BezierSpline; easing.bezierCurve: screen._easeOutCubicReversed
            }
        }
    }

    function _finish(value) {
        if (_finishing || !visible) return
        _finishing = true
        result = value
        close()
    }
    function _handleBack() {
        if (!_finishing && visible && TvFocus.tryHandleBack()) _finish(false)
    }

    contentItem: FocusScope {
        id: page
        focus: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                screen._handleBack()
            }
        }
        PopGuard {
            canPop: false
            onPopRefused: screen._handleBack()
        }

        // What lies below, blurred (sigma 20) at a quarter of the resolution.
        ShaderEffectSource {
            id: below
            anchors.fill: parent
            sourceItem: screen.backdropSource
            textureSize: Qt.size(Math.max(1, width / 4), Math.max(1, height / 4))
            live: true
            visible: false
        }
        GaussianBlur {
            width: parent.width / 4
            height: parent.height / 4
            scale: 4
            transformOrigin: Item.TopLeft
            source: below
            deviation: 5
            radius: 15
            samples: 31
            visible: screen.backdropSource !== null
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: Qt.rgba(screen.skin.backgroundDeep.r, screen.skin.backgroundDeep.g,
                                   screen.skin.backgroundDeep.b, 0.92)
                }
                GradientStop {
                    position: 1
                    color: Qt.rgba(screen.skin.background.r, screen.skin.background.g,
                                   screen.skin.background.b, 0.96)
                }
            }
        }
        RadialGradient {
            width: Math.min(parent.width, 900)
            height: width * 0.8
            x: (parent.width - width) / 2
            y: parent.height * 0.4 - height / 2
            enabled: false
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: Qt.rgba(screen.skin.accent.r, screen.skin.accent.g, screen.skin.accent.b, 0.2)
                }
                GradientStop { position: 0.5; color: "transparent" }
            }
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, column.implicitHeight + 64)
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            Column {
                id: column
                width: Math.min(460, scroller.width - 48)
                x: (scroller.width - width) / 2
                y: Math.max(32, (scroller.contentHeight - implicitHeight) / 2)
                spacing: 18

                ZelvikTvBrandLockup {
                    anchors.horizontalCenter: parent.horizontalCenter
                    vertical: true
                    glow: true
                    markSize: 68
                    wordmarkSize: 32
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 120
                    height: 2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 0.5; color: screen.skin.accent }
                        GradientStop { position: 1; color: "transparent" }
                    }
                }
                AppText {
                    objectName: "ExitTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: screen.texts.title
                    font.family: screen.skin.displayFont
                    font.pixelSize: 30
                    font.weight: Font.Bold
                    color: screen.skin.textPrimary
                }
                AppText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: screen.texts.message
                    font.family: screen.skin.bodyFont
                    font.pixelSize: 16
                    lineHeight: 1.3
                    color: screen.skin.textSecondary
                }
                Item { width: 1; height: 6 }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 16

                    Item {
                        width: keepWatching.width
                        height: keepWatching.height
                        RectangularGlow {
                            anchors.fill: parent
                            glowRadius: 14
                            spread: 0.1
                            cornerRadius: screen.skin.controlRadius + glowRadius
                            color: Qt.rgba(screen.skin.accent.r, screen.skin.accent.g, screen.skin.accent.b, 0.35)
                        }
                        TvFocusable {
                            id: keepWatching
                            objectName: "ExitKeepWatchingFocus"
                            width: keepRow.implicitWidth + 48
                            height: 52
                            radius: screen.skin.controlRadius
                            focusScale: 1.05
                            focusBorderWidth: 2.5
                            action: () => screen._finish(false)
                            arrowRight: () => exitApp.forceActiveFocus()
                            Accessible.name: screen.texts.keepWatching
                            Rectangle {
                                anchors.fill: parent
                                radius: Math.min(screen.skin.controlRadius, height / 2)
                                gradient: Gradient {
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0; color: screen.skin.accent }
                                    GradientStop { position: 1; color: screen.skin.accentDeep }
                                }
                            }
                            Row {
                                id: keepRow
                                anchors.centerIn: parent
                                spacing: 8
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "play_arrow"
                                    font.family: "Material Icons"
                                    font.pixelSize: 22
                                    color: screen.skin.onAccent
                                }
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: screen.texts.keepWatching
                                    font.family: screen.skin.bodyFont
                                    font.pixelSize: 16
                                    font.weight: Font.Bold
                                    color: screen.skin.onAccent
                                }
                            }
                        }
                    }
                    TvFocusable {
                        id: exitApp
                        objectName: "ExitConfirmFocus"
                        width: exitRow.implicitWidth + 48
                        height: 52
                        radius: screen.skin.controlRadius
                        autofocus: true
                        focusScale: 1.05
                        focusBorderWidth: 2.5
                        focusColor: screen.skin.accent
                        action: () => screen._finish(true)
                        arrowLeft: () => keepWatching.forceActiveFocus()
                        Accessible.name: screen.texts.exitApp
                        Rectangle {
                            anchors.fill: parent
                            radius: Math.min(screen.skin.controlRadius, height / 2)
                            color: screen.skin.surfaceRaised
                            border.width: 1
                            border.color: screen.skin.divider
                        }
                        Row {
                            id: exitRow
                            anchors.centerIn: parent
                            spacing: 8
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "exit_to_app"
                                font.family: "Material Icons"
                                font.pixelSize: 20
                                color: screen.skin.textPrimary
                            }
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: screen.texts.exitApp
                                font.family: screen.skin.bodyFont
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                                color: screen.skin.textPrimary
                            }
                        }
                    }
                }
                Item { width: 1; height: 6 }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: screen.tvLayout
                    width: Math.min(parent.width, hint.implicitWidth + 28)
                    height: hint.implicitHeight + 12
                    radius: height / 2
                    color: Qt.rgba(screen.skin.surface.r, screen.skin.surface.g, screen.skin.surface.b, 0.7)
                    border.width: 1
                    border.color: screen.skin.divider
                    AppText {
                        id: hint
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width - 28)
                        elide: Text.ElideRight
                        text: screen.texts.hint
                        font.family: screen.skin.bodyFont
                        font.pixelSize: 12
                        color: screen.skin.textMuted
                    }
                }
            }
        }
    }
}
