import QtQuick
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components
import Brimlo.Gates

// The installed and the latest version as two tiles with an arrow between them, pointing down
// when the card is narrow or the text large.
GridLayout {
    id: comparison
    required property string currentVersion
    required property string latestVersion
    readonly property bool arrowDown: GateRules.versionArrowDown(width, Theme.textScale)
    columns: arrowDown ? 1 : 3
    columnSpacing: 12
    rowSpacing: 8

    component Tile: Rectangle {
        id: tile
        required property string caption
        required property string version
        property color versionColor: Theme.textPrimary
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 24
        radius: 12
        color: Theme.surfaceRaised
        Accessible.role: Accessible.StaticText
        Accessible.name: caption + " " + version
        Column {
            id: column
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            width: parent.width - 32
            spacing: 4
            Text {
                text: tile.caption
                color: Theme.textSecondary
                font.pixelSize: 13
            }
            Text {
                text: tile.version
                color: tile.versionColor
                font.pixelSize: 22
                font.weight: Font.Bold
            }
        }
    }

    Tile {
        objectName: "update-current-version"
        caption: Copy.text("update_current_version")
        version: comparison.currentVersion
    }
    Icon {
        Layout.alignment: Qt.AlignCenter
        name: comparison.arrowDown ? "arrow_downward" : "arrow_forward"
        color: Theme.textTertiary
        size: 22
    }
    Tile {
        objectName: "update-latest-version"
        caption: Copy.text("update_latest_version")
        version: comparison.latestVersion
        versionColor: Theme.brand
    }
}
