import QtQuick
import Brimlo.Home
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components
import Brimlo.Traffic
import Brimlo.Lan
import Brimlo.PerApp

// The column beside or under the connection panel. Desktop: traffic usage, the mode controls,
// LAN sharing and the live speed panel. Android puts the per-application row in place of the
// mode controls, and in the narrow layout moves the speed panel up under the traffic usage.
// In the wide layout the speed panel takes the remaining height.
ColumnLayout {
    id: column
    required property ScreenContext context
    required property bool wide
    required property bool compact
    required property var layout
    required property ModeControlsViewModel modes
    // Where the LAN dialog opens: over the whole page.
    required property Item dialogHost
    readonly property int gap: HomeRules.informationColumnGap(wide, compact, width)
    readonly property bool android: perAppSummary.available
    readonly property real sideMargin: wide ? layout.sectionGap : 0
    signal openPerApp()
    spacing: 0

    PerAppSummaryViewModel {
        id: perAppSummary
        context: column.context
    }

    Item {
        Layout.preferredHeight: HomeRules.informationColumnTop(column.wide, column.compact, column.layout)
    }
    TrafficPanel {
        Layout.fillWidth: true
        Layout.leftMargin: column.sideMargin
        Layout.rightMargin: column.sideMargin
        context: column.context
        compact: column.compact
    }
    Item { Layout.preferredHeight: column.gap }
    // Android, narrow: the speed panel comes right after the usage.
    Loader {
        active: column.android && !column.wide
        visible: active
        Layout.fillWidth: true
        sourceComponent: speedPanel
    }
    Item {
        visible: column.android && !column.wide
        Layout.preferredHeight: column.gap
    }
    ModeControls {
        visible: !column.android
        Layout.fillWidth: true
        Layout.leftMargin: column.sideMargin
        Layout.rightMargin: column.sideMargin
        modes: column.modes
    }
    PerAppRow {
        visible: column.android
        Layout.fillWidth: true
        Layout.leftMargin: column.sideMargin
        Layout.rightMargin: column.sideMargin
        summary: perAppSummary
        compact: column.compact
        onOpen: column.openPerApp()
    }
    Item { Layout.preferredHeight: Theme.space.medium }
    LanSharingControl {
        Layout.fillWidth: true
        Layout.leftMargin: column.sideMargin
        Layout.rightMargin: column.sideMargin
        context: column.context
        dialogHost: column.dialogHost
        compact: column.compact
    }
    Item {
        visible: !(column.android && !column.wide)
        Layout.preferredHeight: column.gap
    }
    Loader {
        active: !(column.android && !column.wide)
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: column.wide
        Layout.leftMargin: column.sideMargin
        Layout.rightMargin: column.sideMargin
        sourceComponent: speedPanel
    }
    Item {
        Layout.preferredHeight: HomeRules.informationColumnBottom(column.wide, column.compact)
    }

    // One speed panel, loaded where the layout puts it. Loaders make it in a context of their
    // own, which a bound component refuses; the linter cannot follow the ids into it.
    // qmllint disable unqualified
    Component {
        id: speedPanel
        KernelPanel {
            context: column.context
            compact: column.compact
            fill: column.wide
        }
    }
    // qmllint enable unqualified
}
