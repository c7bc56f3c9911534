import QtQuick
import Brimlo.Home
import Brimlo.Look
import Brimlo.Components

// The desktop's capture and routing selectors as one group: side by side in equal widths
// where both fit, else stacked.
Item {
    id: group
    objectName: "desktop-mode-controls"
    required property ModeControlsViewModel modes
    readonly property bool sideBySide: HomeRules.modeControlsSideBySide(width, Theme.textScale)
    readonly property real slotWidth: sideBySide ? (width - Theme.space.medium) / 2 : width
    implicitHeight: sideBySide ? Math.max(capture.implicitHeight, routing.implicitHeight)
                               : capture.implicitHeight + Theme.space.medium + routing.implicitHeight

    ModeSelector {
        id: capture
        objectName: "capture-mode-select"
        width: group.slotWidth
        title: Copy.text("capture_title")
        options: group.modes.captureOptions
        currentIndex: group.modes.captureIndex
        enabled: group.modes.captureEnabled
        busy: group.modes.captureSwitching
        progressKey: "capture-mode-progress"
        onChosen: value => group.modes.chooseCaptureMode(value)
    }
    ModeSelector {
        id: routing
        objectName: "routing-mode-select"
        x: group.sideBySide ? group.slotWidth + Theme.space.medium : 0
        y: group.sideBySide ? 0 : capture.implicitHeight + Theme.space.medium
        width: group.slotWidth
        title: Copy.text("routing_title")
        options: group.modes.routingOptions
        currentIndex: group.modes.routingIndex
        enabled: group.modes.routingEnabled
        busy: group.modes.routingSaving
        progressKey: "routing-save-progress"
        onChosen: value => group.modes.chooseRoutingMode(value)
    }
}
