import QtQuick
import Brimlo.Route
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// One entry node: its name, a dot when it carries the tunnel now, and its round-trip time.
RouteTileBase {
    id: tile
    required property string name
    required property bool active
    required property string rttText
    required property string rttIcon
    required property string rttRole
    signal chosen(string name)

    onClicked: chosen(name)
    Accessible.name: name + " " + rttText

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.space.medium
        spacing: Theme.space.small
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space.small
            Text {
                // Its own width up to what the row leaves: a wrapped text's implicit width
                // follows the width it last had, so it cannot size itself here.
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(naturalWidth.advanceWidth) + 1
                text: tile.name
                color: Theme.textPrimary
                font.pixelSize: Theme.type.body
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            TextMetrics {
                id: naturalWidth
                text: tile.name
                font.pixelSize: Theme.type.body
                font.weight: Font.DemiBold
            }
            Rectangle {
                id: dot
                visible: tile.active
                width: Theme.control.dot
                height: Theme.control.dot
                radius: Theme.radius.small
                color: Theme.positive
            }
            Item { Layout.fillWidth: true }
        }
        Row {
            spacing: Theme.space.tiny
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: tile.rttIcon
                size: Theme.icon.chip
                color: Theme[tile.rttRole]
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tile.rttText
                color: Theme[tile.rttRole]
                font.pixelSize: Theme.type.caption
            }
        }
    }
}
