import QtQuick
import Brimlo.Home
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The column beside or under the connection panel: traffic usage, the mode controls, LAN
// sharing and the speed panel. Traffic, LAN sharing and speed fill their slots in a later
// release; the slots keep their places and take no room until then.
ColumnLayout {
    id: column
    required property bool wide
    required property bool compact
    required property var layout
    required property ModeControlsViewModel modes
    readonly property int gap: HomeRules.informationColumnGap(wide, compact, width)
    spacing: 0

    Item {
        Layout.preferredHeight: column.wide ? (column.compact ? 12 : column.layout.sectionGap) : 28
    }
    Item {
        id: trafficSlot
        objectName: "traffic-slot"
        Layout.fillWidth: true
    }
    Item { Layout.preferredHeight: column.gap }
    ModeControls {
        Layout.fillWidth: true
        Layout.leftMargin: column.wide ? column.layout.sectionGap : 0
        Layout.rightMargin: column.wide ? column.layout.sectionGap : 0
        modes: column.modes
    }
    Item { Layout.preferredHeight: 12 }
    Item {
        id: lanSharingSlot
        objectName: "lan-sharing-slot"
        Layout.fillWidth: true
    }
    Item { Layout.preferredHeight: column.gap }
    Item {
        id: speedSlot
        objectName: "speed-slot"
        Layout.fillWidth: true
        Layout.fillHeight: column.wide
    }
    Item {
        Layout.preferredHeight: column.wide ? (column.compact ? 8 : 16) : 8
    }
}
