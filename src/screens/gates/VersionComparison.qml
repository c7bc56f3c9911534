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
    columnSpacing: Theme.space.medium
    rowSpacing: Theme.space.compact

    component Tile: Rectangle {
        id: tile
        required property string caption
        required property string version
        property color versionColor: Theme.textPrimary
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 2 * Theme.space.medium
        radius: Theme.radius.card
        color: Theme.surfaceRaised
        Accessible.role: Accessible.StaticText
        Accessible.name: caption + " " + version
        Column {
            id: column
            anchors.verticalCenter: parent.verticalCenter
            x: Theme.space.large
            width: parent.width - 2 * Theme.space.large
            spacing: Theme.space.tiny
            Text {
                text: tile.caption
                color: Theme.textSecondary
                font.pixelSize: Theme.type.small
            }
            Text {
                text: tile.version
                color: tile.versionColor
                font.pixelSize: Theme.type.headline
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
        size: Theme.icon.tile
    }
    Tile {
        objectName: "update-latest-version"
        caption: Copy.text("update_latest_version")
        version: comparison.latestVersion
        versionColor: Theme.brand
    }
}
