import QtQuick
import Brimlo.Home
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The status, the power button and the route tile over a decorative background. In the wide
// layout it fills its height and spreads its parts with flexible spaces.
Item {
    id: panel
    required property HomeViewModel home
    required property bool wide
    required property var layout
    required property bool television
    signal openRoute()

    // The narrow column scrolls, so there the panel's height is unbounded.
    readonly property real diameter: HomeRules.buttonDiameter(layout.width, layout.height, layout.textScale, television,
                                                              wide ? height : -1, wide)
    implicitHeight: column.implicitHeight

    PanelBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: panel.wide ? parent.bottom : undefined
        anchors.leftMargin: panel.wide ? panel.layout.sectionGap : 0
        anchors.rightMargin: panel.wide ? panel.layout.sectionGap : 0
        anchors.topMargin: panel.wide ? HomeRules.widePanelTopGap(panel.layout.width, panel.layout.height, panel.layout.textScale, panel.height) : 0
        spacing: 0

        HomeHeader {
            visible: panel.wide
            Layout.fillWidth: true
        }
        Item { visible: panel.wide; Layout.fillHeight: true }
        Item { visible: !panel.wide; Layout.preferredHeight: Theme.space.large }

        StatusLabel {
            Layout.fillWidth: true
            home: panel.home
        }

        Item { visible: panel.wide; Layout.fillHeight: true }

        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: HomeRules.powerButtonBox(button.diameter)
            Layout.preferredHeight: HomeRules.powerButtonBox(button.diameter)
            PowerButton {
                id: button
                anchors.centerIn: parent
                home: panel.home
                diameter: panel.diameter
                focus: panel.wide && panel.television
            }
        }

        Item { visible: panel.wide; Layout.fillHeight: true }
        Item { Layout.preferredHeight: Theme.space.medium }

        RouteTile {
            // The layout sizes its items from these, not from their width.
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: HomeRules.routeTileWidth(panel.wide, column.width)
            Layout.maximumWidth: Layout.preferredWidth
            home: panel.home
            wide: panel.wide
            onOpen: panel.openRoute()
        }

        Item { Layout.preferredHeight: panel.wide ? HomeRules.panelBottomGap(true, panel.height) : HomeRules.panelBottomGap(false, panel.height) }
    }
}
