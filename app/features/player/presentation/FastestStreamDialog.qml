import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import App

// The fastest-stream dialog: shows the selection that `dialogState` runs (stage, counter, bar,
// one card per source) over a blurred view of the page below, and goes when the state closes.
// Cancel and back close it with no stream; nothing else does. Opened by
// showFastestStreamDialog through Navigator.showDialog.
Popup {
    id: dialog

    property FastestStreamDialogState dialogState: null
    // What is drawn blurred behind the dialog; the page stack below by default.
    property Item backdropSource: parent
    property var skin: AppTheme.skin
    property var result: null

    readonly property var st: dialogState
    readonly property var texts: st ? st.texts : ({})
    readonly property bool reduceMotion: st ? st.reduceMotion : false
    readonly property int transitionMs: st ? st.transitionMs : 200
    readonly property bool hasTitle: st ? st.title.trim().length > 0 : false
    readonly property bool hasSubtitle: st ? st.subtitle.trim().length > 0 : false
    readonly property Item cancelButton: cancel
    readonly property Item progressBar: bar
    readonly property Item radar: radarPainter
    readonly property Item cardArea: cardFlow
    readonly property Item headerBand: header
    readonly property real filledWidth: fill.width

    readonly property Item windowRoot: Routes.windowContentItem(parent)
    readonly property point origin: windowRoot && parent ? parent.mapFromItem(windowRoot, 0, 0) : Qt.point(0, 0)
    x: origin.x
    y: origin.y
    width: windowRoot ? windowRoot.width : (parent ? parent.width : 0)
    height: windowRoot ? windowRoot.height : (parent ? parent.height : 0)
    padding: 0
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.NoAutoClose
    Overlay.modal: Item {}
    background: Item {}

    readonly property var _easeOutCubic: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0]
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: dialog.transitionMs }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: dialog.transitionMs }
    }

    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
    function _closeIfDone() { if (st && st.closed && visible) close() }

    Binding { target: dialog.dialogState; property: "locale"; value: AppTheme.locale; when: dialog.dialogState !== null }
    Connections {
        target: dialog.dialogState
        function onClosedChanged() { dialog._closeIfDone() }
    }
    onOpened: {
        if (st) st.refreshEnvironment()
        cancel.forceActiveFocus()
        _closeIfDone()
    }
    onWindowRootChanged: if (st) st.refreshEnvironment()
    Component.onDestruction: if (dialogState) dialogState.dispose()

    component Glyph: AppText {
        property real size: 16
        font.family: "Material Icons"
        font.pixelSize: size
        Accessible.ignored: true
    }

    contentItem: FocusScope {
        id: page
        focus: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                if (TvFocus.tryHandleBack() && dialog.st) dialog.st.cancel()
                return
            }
            // A held OK from the screen before must not press Cancel: repeats stop here.
            if (event.isAutoRepeat && (event.key === Qt.Key_Select || event.key === Qt.Key_Return
                                       || event.key === Qt.Key_Enter || event.key === Qt.Key_Space))
                event.accepted = true
        }
        PopGuard {
            canPop: false
            onPopRefused: if (dialog.st) dialog.st.cancel()
        }

        ShaderEffectSource {
            id: below
            anchors.fill: parent
            sourceItem: dialog.backdropSource
            textureSize: Qt.size(Math.max(1, width / 4), Math.max(1, height / 4))
            // One picture of the page below, blurred once: redrawing and blurring it on every
            // frame of the dialog's loops cost most of each frame without a GPU, and the page
            // below is at most a loading view while the dialog stands over it.
            live: false
            visible: false
        }
        GaussianBlur {
            cached: true
            width: parent.width / 4
            height: parent.height / 4
            scale: 4
            transformOrigin: Item.TopLeft
            source: below
            deviation: 5
            radius: 15
            samples: 31
            visible: dialog.backdropSource !== null
        }
        Rectangle {
            anchors.fill: parent
            color: dialog.alpha(dialog.skin.backgroundDeep, 0.72)
        }

        Rectangle {
            id: card
            objectName: "FastestStreamCard"
            width: Math.min(480, parent.width - 48)
            height: column.implicitHeight
            anchors.centerIn: parent
            radius: dialog.skin.cardRadius
            color: dialog.skin.surface
            border.color: dialog.alpha(dialog.skin.textPrimary, 0.08)
            clip: true

            Column {
                id: column
                width: parent.width

                // 1. Header band.
                Item {
                    id: header
                    width: parent.width
                    height: dialog.hasTitle ? 128 : 104
                    clip: true

                    RadialGradient {  // the atmospheric header background
                        anchors.fill: parent
                        horizontalOffset: -parent.width * 0.25
                        verticalOffset: -parent.height * 0.35
                        horizontalRadius: parent.width * 0.9
                        verticalRadius: parent.height * 1.6
                        gradient: Gradient {
                            GradientStop { position: 0; color: dialog.alpha(dialog.skin.accent, 0.42) }
                            GradientStop { position: 0.55; color: dialog.alpha(dialog.skin.accentDeep, 0.18) }
                            GradientStop { position: 1; color: dialog.skin.surfaceRaised }
                        }
                    }
                    Image {
                        id: backdrop
                        anchors.fill: parent
                        source: dialog.st && dialog.st.hasUsableBackdrop ? dialog.st.backdropUrl : ""
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        visible: false
                    }
                    FastBlur {
                        anchors.fill: parent
                        source: backdrop
                        radius: 6
                        opacity: backdrop.status === Image.Ready ? 1 : 0
                        visible: backdrop.status === Image.Ready
                        Behavior on opacity { NumberAnimation { duration: dialog.st ? dialog.st.backdropFadeMs : 220 } }
                    }
                    Rectangle {  // darkening
                        anchors.fill: parent
                        gradient: Gradient {
                            GradientStop { position: 0; color: dialog.alpha(dialog.skin.backgroundDeep, 0.25) }
                            GradientStop { position: 1; color: dialog.alpha(dialog.skin.backgroundDeep, 0.88) }
                        }
                    }
                    Rectangle {  // accent line
                        width: parent.width
                        height: 2
                        color: dialog.skin.accent
                    }

                    Column {
                        anchors.left: parent.left
                        anchors.right: radarBox.left
                        anchors.leftMargin: 20
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        Rectangle {  // target pill
                            objectName: "TargetPill"
                            visible: dialog.st !== null && dialog.st.preferredHeight >= 1
                            width: pillRow.implicitWidth + 16
                            height: 24
                            radius: 12
                            color: dialog.alpha(dialog.skin.accent, 0.22)
                            border.color: dialog.alpha(dialog.skin.accent, 0.6)
                            Row {
                                id: pillRow
                                anchors.centerIn: parent
                                spacing: 5
                                Glyph { text: "hd"; size: 15; color: dialog.skin.accentBright; anchors.verticalCenter: parent.verticalCenter }
                                AppText {
                                    text: dialog.texts.target || ""
                                    font.family: dialog.skin.bodyFont
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    color: "#F5F5F7"
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                        }
                        ZelvikTvBrandLockup {
                            visible: dialog.st !== null && dialog.st.preferredHeight < 1 && dialog.hasTitle
                            markSize: 18
                            wordmarkSize: 13
                            color: "#F5F5F7"
                        }
                        AppText {
                            objectName: "DialogTitle"
                            visible: dialog.hasTitle
                            width: parent.width
                            text: dialog.st ? dialog.st.title.trim() : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: dialog.skin.displayFont
                            font.pixelSize: 20
                            font.weight: Font.Bold
                            color: "#F5F5F7"
                        }
                        AppText {
                            visible: dialog.hasTitle && dialog.hasSubtitle
                            width: parent.width
                            text: dialog.st ? dialog.st.subtitle.trim() : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: dialog.skin.bodyFont
                            font.pixelSize: 13
                            color: Qt.rgba(0.96, 0.96, 0.97, 0.72)
                        }
                        ZelvikTvBrandLockup {
                            objectName: "LargeLockup"
                            visible: !dialog.hasTitle
                            markSize: 26
                            wordmarkSize: 17
                            glow: true
                            color: "#F5F5F7"
                        }
                    }

                    Item {
                        id: radarBox
                        width: 54
                        height: 54
                        anchors.right: parent.right
                        anchors.rightMargin: 20
                        anchors.verticalCenter: parent.verticalCenter
                        SpeedRadarPainter {
                            id: radarPainter
                            anchors.fill: parent
                            phase: dialog.st ? dialog.st.phase : 0
                            pulse: dialog.st ? dialog.st.pulse : 0
                            reduceMotion: dialog.reduceMotion
                            ringColor: "#F5F5F7"
                            accentColor: dialog.skin.accent
                        }
                        Rectangle {
                            width: 26
                            height: 26
                            radius: 13
                            anchors.centerIn: parent
                            color: dialog.skin.accent
                            Glyph { anchors.centerIn: parent; text: "bolt"; size: 17; color: dialog.skin.onAccent }
                        }
                    }
                }

                Item { width: 1; height: 18 }

                // 2. Headline, stage and counter.
                Item {
                    width: parent.width
                    height: Math.max(headline.implicitHeight, counterPill.height)
                    Column {
                        id: headline
                        anchors.left: parent.left
                        anchors.leftMargin: 20
                        anchors.right: counterPill.left
                        anchors.rightMargin: 12
                        spacing: 4
                        AppText {
                            objectName: "Headline"
                            width: parent.width
                            text: dialog.texts.headline || ""
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.family: dialog.skin.displayFont
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            color: dialog.skin.textPrimary
                        }
                        AppText {
                            objectName: "StageLabel"
                            width: parent.width
                            text: dialog.st ? dialog.st.stageLabel.toUpperCase() : ""
                            elide: Text.ElideRight
                            font.family: dialog.skin.bodyFont
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            font.letterSpacing: 1.2
                            color: dialog.skin.accentBright
                        }
                    }
                    Rectangle {
                        id: counterPill
                        anchors.right: parent.right
                        anchors.rightMargin: 20
                        anchors.top: parent.top
                        width: Math.min(150, counter.implicitWidth + 16)
                        height: 21
                        radius: height / 2
                        color: dialog.skin.surfaceRaised
                        AppText {
                            id: counter
                            objectName: "Counter"
                            anchors.centerIn: parent
                            // The longer languages shrink to fit the pill rather than lose the count.
                            width: Math.min(implicitWidth, 134)
                            text: dialog.st ? dialog.st.counterText : ""
                            elide: Text.ElideRight
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            font.family: dialog.skin.bodyFont
                            font.pixelSize: 11
                            color: dialog.skin.textSecondary
                        }
                    }
                }

                Item { width: 1; height: 14 }

                // 3. Progress bar.
                Rectangle {
                    id: bar
                    objectName: "ProgressBar"
                    x: 20
                    width: parent.width - 40
                    height: 8
                    radius: 4
                    color: dialog.alpha(dialog.skin.textPrimary, 0.1)
                    clip: true
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: dialog.st ? dialog.st.stageLabel : ""
                    Accessible.description: dialog.st ? dialog.st.counterText : ""

                    property real fraction: dialog.st ? dialog.st.progressTarget : 0.12
                    Behavior on fraction {
                        NumberAnimation {
                            duration: dialog.st ? dialog.st.barMs : 260
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: dialog._easeOutCubic
                        }
                    }
                    Rectangle {
                        id: fill
                        width: Math.max(12, bar.width * bar.fraction)
                        height: parent.height
                        radius: 4
                        clip: true
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: dialog.skin.accentDeep }
                            GradientStop { position: 1; color: dialog.skin.accent }
                        }
                        Rectangle {  // sheen
                            width: 48
                            height: parent.height
                            x: dialog.st ? (dialog.st.phase, dialog.st.sheenLeft(fill.width)) : -60
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: "transparent" }
                                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.35) }
                                GradientStop { position: 1; color: "transparent" }
                            }
                        }
                    }
                }

                Item { width: 1; height: 16 }

                // 4. Stage pipeline.
                Row {
                    id: pipeline
                    x: 20
                    width: parent.width - 40
                    readonly property real stepWidth: 64
                    readonly property real connectorWidth: (width - 3 * stepWidth) / 2
                    Repeater {
                        model: 3
                        Row {
                            readonly property int step: index
                            readonly property int stage: dialog.st ? dialog.st.stageIndex : 0
                            Rectangle {  // connector before the step
                                visible: step > 0
                                width: pipeline.connectorWidth
                                height: 2
                                y: 13
                                color: stage >= step ? dialog.skin.accent : dialog.alpha(dialog.skin.textPrimary, 0.14)
                                Behavior on color { ColorAnimation { duration: dialog.transitionMs } }
                            }
                            Column {
                                width: pipeline.stepWidth
                                spacing: 5
                                Rectangle {
                                    objectName: "Step" + step
                                    width: 28
                                    height: 28
                                    radius: 14
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    color: stage > step ? dialog.skin.accent
                                         : stage === step ? dialog.alpha(dialog.skin.accent, 0.28)
                                         : dialog.alpha(dialog.skin.textPrimary, 0.08)
                                    border.width: stage === step ? 2 : 0
                                    border.color: dialog.skin.accent
                                    Accessible.role: Accessible.Indicator
                                    Accessible.name: dialog.texts.stageLabels ? dialog.texts.stageLabels[step] : ""
                                    Behavior on color { ColorAnimation { duration: dialog.transitionMs } }
                                    RectangularGlow {
                                        z: -1
                                        anchors.fill: parent
                                        visible: stage === step
                                        glowRadius: 6
                                        spread: 0.2
                                        cornerRadius: 14 + glowRadius
                                        color: dialog.alpha(dialog.skin.accent, 0.35 + 0.3 * (dialog.st ? dialog.st.pulse : 0))
                                    }
                                    Glyph {
                                        anchors.centerIn: parent
                                        text: ["explore", "speed", "verified"][step]
                                        size: 16
                                        color: stage > step ? dialog.skin.onAccent
                                             : stage === step ? dialog.skin.accentBright
                                             : dialog.alpha(dialog.skin.textPrimary, 0.4)
                                    }
                                }
                                AppText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: dialog.texts.steps ? dialog.texts.steps[step] : ""
                                    font.family: dialog.skin.bodyFont
                                    font.pixelSize: 11
                                    font.weight: stage === step ? Font.Bold : Font.Normal
                                    color: stage >= step ? dialog.skin.textPrimary : dialog.skin.textMuted
                                }
                            }
                        }
                    }
                }

                Item { width: 1; height: cardFlow.visible ? 16 : 0 }

                // 5. One card per source.
                Flow {
                    id: cardFlow
                    objectName: "Cards"
                    x: 20
                    width: parent.width - 40
                    spacing: 8
                    visible: cardRepeater.count > 0
                    Repeater {
                        id: cardRepeater
                        model: dialog.st ? dialog.st.cards : []
                        Rectangle {
                            id: sourceCard
                            objectName: "SourceCard"
                            readonly property int status: modelData.status
                            readonly property bool probing: status === 1
                            width: dialog.st ? dialog.st.cardWidth(cardFlow.width) : cardFlow.width
                            height: 46
                            radius: dialog.skin.controlRadius
                            color: dialog.skin.surfaceRaised
                            border.width: 1
                            border.color: probing
                                ? dialog.alpha(dialog.skin.accent, 0.35 + 0.5 * (dialog.st ? dialog.st.pulse : 0))
                                : dialog.alpha(dialog.skin.textPrimary, 0.08)
                            opacity: status === 0 ? 0.88 : status === 3 ? 0.56 : 1
                            Behavior on opacity { NumberAnimation { duration: dialog.transitionMs } }
                            Column {
                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 3
                                AppText {
                                    objectName: "CardName"
                                    width: parent.width
                                    text: modelData.name
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.family: dialog.skin.bodyFont
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    color: dialog.skin.textPrimary
                                }
                                Row {
                                    spacing: 5
                                    Item {
                                        width: 14
                                        height: 13
                                        anchors.verticalCenter: parent.verticalCenter
                                        Glyph {
                                            visible: !sourceCard.probing
                                            anchors.centerIn: parent
                                            size: 13
                                            text: ["schedule", "", "check_circle", "cancel"][sourceCard.status]
                                            color: sourceCard.status === 2 ? dialog.skin.success : dialog.skin.textSecondary
                                        }
                                        Row {  // the probing equalizer
                                            visible: sourceCard.probing
                                            anchors.bottom: parent.bottom
                                            spacing: 2
                                            Repeater {
                                                model: 3
                                                Rectangle {
                                                    objectName: "EqualizerBar"
                                                    width: 3
                                                    radius: 1
                                                    anchors.bottom: parent.bottom
                                                    height: dialog.st ? (dialog.st.phase, dialog.st.equalizerBarHeight(index)) : 8
                                                    color: dialog.skin.accent
                                                }
                                            }
                                        }
                                    }
                                    AppText {
                                        objectName: "CardStatus"
                                        text: dialog.texts.statuses ? dialog.texts.statuses[sourceCard.status] : ""
                                        font.family: dialog.skin.bodyFont
                                        font.pixelSize: 11
                                        color: sourceCard.status === 2 ? dialog.skin.success : dialog.skin.textSecondary
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                }
                            }
                        }
                    }
                }

                Item { width: 1; height: 18 }

                // 6. Cancel.
                Item {
                    width: parent.width
                    height: 40
                    TvFocusable {
                        id: cancel
                        objectName: "CancelButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 20
                        width: cancelText.implicitWidth + 36
                        height: 40
                        radius: dialog.skin.controlRadius
                        focus: true
                        focusColor: dialog.skin.accent
                        revealOnFocus: false
                        action: function () { if (dialog.st) dialog.st.cancel() }
                        Accessible.role: Accessible.Button
                        Accessible.name: cancelText.text
                        Rectangle {
                            anchors.fill: parent
                            radius: dialog.skin.controlRadius
                            color: cancel.focused ? dialog.skin.accent : dialog.skin.surfaceRaised
                        }
                        AppText {
                            id: cancelText
                            anchors.centerIn: parent
                            text: dialog.texts.cancel || ""
                            font.family: dialog.skin.bodyFont
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: cancel.focused ? dialog.skin.onAccent : dialog.skin.textPrimary
                        }
                    }
                }

                Item { width: 1; height: 18 }
            }
        }
    }
}
