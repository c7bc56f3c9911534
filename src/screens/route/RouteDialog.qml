import QtQuick
import Brimlo.Route
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components

// The route selection as a dialog over the wide home layout. It goes away once the sheet is
// done; Escape reaches the sheet, which refuses to leave while busy.
Popup {
    id: dialog
    required property ScreenContext context
    readonly property var box: RouteRules.dialogBox(parent ? parent.width : 0, parent ? parent.height : 0)
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    width: Math.max(box.minWidth, Math.min(box.maxWidth, parent ? parent.width - 2 * box.horizontalInset : 0))
    height: box.maxHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    onClosed: destroy()

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.reducedMotion ? 0 : 100 }
        NumberAnimation { property: "scale"; from: 0.97; to: 1; duration: Theme.reducedMotion ? 0 : 100 }
    }
    background: Rectangle {
        radius: 16
        color: Theme.background
        border.width: 1
        border.color: Theme.outline
    }
    Overlay.modal: Rectangle {
        color: Theme.scrim
    }

    // The element key sits on the visible item: the popup itself is not one.
    contentItem: Item {
        objectName: "route-selector-dialog"
        clip: true
        RouteSheet {
            anchors.fill: parent
            context: dialog.context
            fullPage: false
            onDone: dialog.close()
        }
    }
}
