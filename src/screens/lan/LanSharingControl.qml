import QtQuick
import Brimlo.Lan
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The LAN sharing row: router badge, title (and in the normal layout the "on" subtitle), the
// connection-info button while sharing, and the switch. Switching on successfully opens the
// dialog with the addresses, over dialogHost (the page), so that it outlives a change of layout.
Rectangle {
    id: control
    objectName: "lan-sharing-control"
    required property ScreenContext context
    required property Item dialogHost
    property bool compact: false
    implicitHeight: row.implicitHeight + 2 * (compact ? Theme.space.compact : Theme.space.medium)
    radius: Theme.radius.tile
    color: Theme.surface
    border.width: Theme.stroke.hairline
    border.color: Theme.outline

    LanSharingViewModel {
        id: lan
        context: control.context
        onOpenDialog: control.openLanSharingDialog()
    }

    function openLanSharingDialog() {
        dialogComponent.createObject(control.dialogHost, { context: control.context })
    }

    Component {
        id: dialogComponent
        LanSharingDialog {}
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: control.compact ? Theme.space.medium : Theme.space.large
        anchors.rightMargin: control.compact ? Theme.space.compact : Theme.space.medium
        spacing: control.compact ? Theme.space.snug : Theme.space.medium

        Rectangle {
            Layout.preferredWidth: control.compact ? Theme.control.chip : Theme.control.badge
            Layout.preferredHeight: Layout.preferredWidth
            radius: control.compact ? Theme.radius.control : Theme.radius.field
            color: Theme.tinted(Theme.brand, Theme.tints.badge)
            Icon {
                anchors.centerIn: parent
                name: "router"
                size: control.compact ? Theme.icon.control : Theme.icon.tile
                color: Theme.brand
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.space.hairline
            Text {
                Layout.fillWidth: true
                text: Copy.text("lan_share_title")
                color: Theme.textPrimary
                font.pixelSize: Theme.type.body
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                objectName: "lan-sharing-subtitle"
                Layout.fillWidth: true
                visible: !control.compact && lan.sharing
                text: Copy.text("lan_share_enabled")
                color: Theme.textSecondary
                font.pixelSize: Theme.type.caption
                wrapMode: Text.Wrap
            }
        }
        AppButton {
            objectName: "lan-sharing-info"
            visible: lan.sharing
            kind: AppButton.Plain
            iconName: "info"
            text: Copy.text("lan_share_connection_info")
            onClicked: control.openLanSharingDialog()
        }
        AppSwitch {
            id: lanSwitch
            objectName: "lan-sharing-toggle"
            checked: lan.sharing
            enabled: lan.switchEnabled
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.CheckBox
            Accessible.name: Copy.text("lan_share_title")
            Accessible.checked: checked
            Keys.onReturnPressed: if (enabled) lanSwitch.clicked()
            Keys.onEnterPressed: if (enabled) lanSwitch.clicked()
            onClicked: lan.setSharing(!lan.sharing)
        }
    }
}
