import QtQuick
import Brimlo.Home
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The current route: entry node → landing host with the entry's round-trip time and the
// landing load. Opens the route selection; does nothing while the client is busy.
AbstractButton {
    id: tile
    objectName: "current-route-tile"
    required property HomeViewModel home
    required property bool wide
    signal open()

    implicitHeight: contentItem.children[0].implicitHeight + 2 * Theme.space.medium
    enabled: !home.busy
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: home.routeAccessibleName
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    onClicked: open()

    transform: Translate {
        y: tile.hovered && tile.enabled ? -Theme.feedback.hoverLift : 0
        Behavior on y { NumberAnimation { duration: Theme.quickFade } }
    }

    background: Rectangle {
        radius: Theme.radius.tile
        color: Theme.surface
        border.width: tile.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
        border.color: tile.visualFocus ? Theme.brandStrong : Theme.outline
    }

    contentItem: Item {
        RowLayout {
            anchors.fill: parent
            anchors.margins: Theme.space.medium
            spacing: Theme.space.medium
            Rectangle {
                Layout.preferredWidth: Theme.control.badge
                Layout.preferredHeight: Theme.control.badge
                radius: Theme.radius.field
                color: Theme.tinted(Theme.brand, Theme.tints.badge)
                Icon {
                    anchors.centerIn: parent
                    name: "route"
                    size: Theme.icon.tile
                    color: Theme.brand
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.space.tiny
                RowLayout {
                    objectName: "current-route-names"
                    Layout.fillWidth: true
                    spacing: Theme.space.tiny
                    Text {
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        text: tile.home.entryName
                        color: Theme.textPrimary
                        font.pixelSize: Theme.type.body
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Icon {
                        name: "arrow_forward"
                        size: Theme.icon.chip
                        color: Theme.textTertiary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: tile.home.landingName
                        color: Theme.textPrimary
                        font.pixelSize: Theme.type.body
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                }
                Row {
                    spacing: Theme.space.medium
                    Chip {
                        iconName: tile.home.entryRttIcon
                        text: tile.home.entryRttText
                        tint: Theme[tile.home.entryRttRole]
                    }
                    Chip {
                        iconName: tile.home.loadIcon
                        text: tile.home.loadText
                        tint: Theme[tile.home.loadRole]
                    }
                }
            }
            Icon {
                name: tile.home.busy ? "hourglass_empty" : "chevron_right"
                size: Theme.icon.medium
                color: Theme.textTertiary
            }
        }
    }

    HoverHandler {
        cursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    component Chip: Row {
        property string iconName
        property string text
        property color tint
        spacing: Theme.space.tiny
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: parent.iconName
            size: Theme.icon.chip
            color: parent.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            color: parent.tint
            font.pixelSize: Theme.type.caption
        }
    }
}
