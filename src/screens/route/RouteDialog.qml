import QtQuick
import Brimlo.Route
import Brimlo.Look
import Brimlo.Components

// The route selection as a dialog over the wide home layout: a modal layer that dims the page,
// and a card as high as the sheet's content, at most the box's maximum. It goes away once the
// sheet is done; Escape reaches the sheet, which refuses to leave while busy.
ModalLayer {
    id: dialog
    required property ScreenContext context
    readonly property var box: RouteRules.dialogBox(width, height)
    Accessible.role: Accessible.Dialog
    Accessible.name: Copy.text("route_select_title")

    Rectangle {
        id: card
        objectName: "route-selector-dialog"
        width: Math.max(dialog.box.minWidth, Math.min(dialog.box.maxWidth, dialog.width - 2 * dialog.box.horizontalInset))
        height: RouteRules.dialogHeight(dialog.width, dialog.height, sheet.implicitHeight + 2 * border.width)
        anchors.centerIn: parent
        radius: Theme.radius.panel
        color: Theme.background
        border.width: Theme.stroke.hairline
        border.color: Theme.outline

        RouteSheet {
            id: sheet
            anchors.fill: parent
            anchors.margins: card.border.width
            cornerRadius: card.radius - card.border.width
            context: dialog.context
            fullPage: false
            onDone: dialog.destroy()
        }

        ParallelAnimation {
            running: true
            NumberAnimation { target: card; property: "opacity"; from: 0; to: 1; duration: Theme.reducedMotion ? 0 : Theme.feedback.dialogOpen }
            NumberAnimation { target: card; property: "scale"; from: Theme.feedback.openingScale; to: 1; duration: Theme.reducedMotion ? 0 : Theme.feedback.dialogOpen }
        }
    }
}
