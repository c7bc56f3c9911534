import QtQuick
import Brimlo.Traffic
import Brimlo.Look
import Brimlo.Components

// The traffic used in the current period: the total, then download, upload and the speed
// limit as three tiles, in one row where they fit, else stacked.
Column {
    id: panel
    objectName: "traffic-panel"
    required property ScreenContext context
    property bool compact: false
    readonly property bool tilesInRow: TrafficRules.metricTilesInRow(width, Theme.textScale)
    spacing: 0

    TrafficPanelViewModel {
        id: usage
        context: panel.context
    }

    Text {
        width: panel.width
        text: Copy.text("traffic_title")
        color: Theme.textSecondary
        font.pixelSize: Theme.type.body
        font.weight: Font.Bold
        font.letterSpacing: Theme.leading.tracking
        elide: Text.ElideRight
    }
    AnimatedFigure {
        objectName: "traffic-total"
        width: panel.width
        value: usage.totalBytes
        format: "bytes"
        color: Theme.textPrimary
        font.family: "Noto Sans Mono CJK SC"
        font.pixelSize: panel.compact ? Theme.type.figureCompact : Theme.type.figure
        font.weight: Font.ExtraBold
    }
    Item {
        width: 1
        height: panel.compact ? Theme.space.large : Theme.space.wide
    }
    Item {
        id: metrics
        objectName: "authorization-metrics"
        width: panel.width
        readonly property real dividerHeight: TrafficRules.metricDividerHeight(panel.compact)
        readonly property var tiles: [
            { key: "download", label: Copy.text("traffic_download"), icon: "arrow_downward", role: "download",
              value: usage.downlinkBytes, format: "bytes" },
            { key: "upload", label: Copy.text("traffic_upload"), icon: "arrow_upward", role: "upload",
              value: usage.uplinkBytes, format: "bytes" },
            { key: "limit", label: Copy.text("traffic_limit"), icon: "speed", role: "limit",
              value: usage.speedBps, format: "bitRate" }
        ]
        implicitHeight: panel.tilesInRow ? rowTiles.implicitHeight : stackedTiles.implicitHeight
        height: implicitHeight

        Row {
            id: rowTiles
            visible: panel.tilesInRow
            width: parent.width
            spacing: Theme.space.medium
            // The tiles share what the dividers between them (each with a gap on either side) leave.
            readonly property int count: metrics.tiles.length
            readonly property real tileWidth: (width - (count - 1) * (2 * spacing + Theme.stroke.hairline)) / count
            MetricTile {
                width: rowTiles.tileWidth
                figure: metrics.tiles[0]
                stacked: false
            }
            Divider {
                height: metrics.dividerHeight
                anchors.verticalCenter: parent.verticalCenter
            }
            MetricTile {
                width: rowTiles.tileWidth
                figure: metrics.tiles[1]
                stacked: false
            }
            Divider {
                height: metrics.dividerHeight
                anchors.verticalCenter: parent.verticalCenter
            }
            MetricTile {
                width: rowTiles.tileWidth
                figure: metrics.tiles[2]
                stacked: false
            }
        }
        Column {
            id: stackedTiles
            visible: !panel.tilesInRow
            width: parent.width
            spacing: Theme.space.medium
            MetricTile {
                width: stackedTiles.width
                figure: metrics.tiles[0]
                stacked: true
            }
            MetricTile {
                width: stackedTiles.width
                figure: metrics.tiles[1]
                stacked: true
            }
            MetricTile {
                width: stackedTiles.width
                figure: metrics.tiles[2]
                stacked: true
            }
        }
    }

    // A thin vertical line between two tiles of the row.
    component Divider: Rectangle {
        width: Theme.stroke.hairline
        color: Theme.outline
    }

    // One usage figure: a tinted badge with the icon, the value and the label.
    component MetricTile: Item {
        id: tile
        required property var figure
        required property bool stacked
        readonly property color tint: Theme[tile.figure.role]
        objectName: "traffic-metric-" + figure.key
        implicitHeight: stacked ? Math.max(badge.height, figures.implicitHeight) : badge.height + Theme.space.compact + figures.implicitHeight
        height: implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: tile.figure.label + " " + value.text

        Rectangle {
            id: badge
            width: tile.stacked ? Theme.control.badge : Theme.control.smallBadge
            height: width
            radius: tile.stacked ? Theme.radius.card : Theme.radius.control
            color: Theme.tinted(tile.tint, Theme.tints.chip)
            Icon {
                anchors.centerIn: parent
                name: tile.figure.icon
                size: tile.stacked ? Theme.icon.tile : Theme.icon.small
                color: tile.tint
            }
        }
        Column {
            id: figures
            x: tile.stacked ? badge.width + Theme.space.medium : 0
            y: tile.stacked ? 0 : badge.height + Theme.space.compact
            width: tile.width - x
            spacing: Theme.space.hairline
            AnimatedFigure {
                id: value
                objectName: "traffic-" + tile.figure.key + "-value"
                width: parent.width
                value: tile.figure.value
                format: tile.figure.format
                color: Theme.textPrimary
                font.family: "Noto Sans Mono CJK SC"
                font.pixelSize: Theme.type.label
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            Text {
                width: parent.width
                text: tile.figure.label
                color: Theme.textSecondary
                font.pixelSize: Theme.type.caption
                wrapMode: Text.Wrap
                maximumLineCount: tile.stacked ? 4 : 2
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }
}
