import QtQuick
import Brimlo.Route
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// One landing host: its name and load, with a bar filled to the load in the load colour.
// An offline host shows only that it is unavailable and cannot be chosen.
RouteTileBase {
    id: tile
    required property string slug
    required property string name
    required property bool online
    required property string loadText
    required property string loadIcon
    required property string loadRole
    required property double loadFraction
    required property string loadKey
    required property string loadBarKey
    signal chosen(string slug)

    onClicked: chosen(slug)
    Accessible.name: name + " " + loadText

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.space.medium
        spacing: Theme.space.small
        Text {
            Layout.fillWidth: true
            text: tile.name
            color: tile.online ? Theme.textPrimary : Theme.textTertiary
            font.pixelSize: Theme.type.body
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Row {
            objectName: tile.loadKey
            spacing: Theme.space.tiny
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !tile.online
                name: tile.loadIcon
                size: Theme.icon.chip
                color: Theme[tile.loadRole]
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tile.loadText
                color: Theme[tile.loadRole]
                font.pixelSize: Theme.type.caption
            }
        }
        Rectangle {
            objectName: tile.loadBarKey
            visible: tile.online
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.control.loadBar
            radius: height / 2
            color: Theme.tinted(Theme[tile.loadRole], Theme.tints.chip)
            Rectangle {
                width: parent.width * tile.loadFraction
                height: parent.height
                radius: height / 2
                color: Theme[tile.loadRole]
            }
        }
    }
}
