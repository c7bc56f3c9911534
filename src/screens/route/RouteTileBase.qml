import QtQuick
import Brimlo.Route
import QtQuick.Controls
import Brimlo.Look

// What entry and landing tiles share: the selected outline, the hover lift, keyboard
// activation and, in the television layout, the arrow keys of the route selection.
AbstractButton {
    id: tile
    // The route sheet this tile belongs to (its focus registry).
    required property var sheet
    required property string key
    required property bool selected
    required property bool available
    objectName: key
    enabled: available
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    checkable: false
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    Keys.onPressed: event => {
        if (!sheet.television)
            return
        const direction = event.key === Qt.Key_Up ? "up" : event.key === Qt.Key_Down ? "down"
                        : event.key === Qt.Key_Left ? "left" : event.key === Qt.Key_Right ? "right" : ""
        if (direction.length > 0)
            event.accepted = sheet.moveFocus(objectName, direction)
    }
    Component.onCompleted: {
        sheet.register(tile)
        if (sheet.television && selected)
            forceActiveFocus()
    }
    Component.onDestruction: sheet.unregister(tile)

    transform: Translate {
        y: tile.hovered && tile.enabled ? -Theme.feedback.hoverLift : 0
        Behavior on y { NumberAnimation { duration: Theme.quickFade } }
    }
    background: Rectangle {
        radius: Theme.radius.card
        color: tile.selected ? Theme.tinted(Theme.brand, Theme.tints.selected) : Theme.surface
        border.width: tile.selected || tile.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
        border.color: tile.visualFocus ? Theme.brandStrong : (tile.selected ? Theme.brand : Theme.outline)
        opacity: tile.enabled ? 1 : Theme.opacity.disabled
    }
    HoverHandler {
        cursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
