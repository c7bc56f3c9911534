import QtQuick
import Brimlo.Traffic
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The tunnel's live rates: the title, a download and an upload tile, and the one-minute chart.
// The title and tiles share a row where they fit; else the tiles wrap under the title.
ColumnLayout {
    id: panel
    objectName: "kernel-panel"
    required property ScreenContext context
    property bool compact: false
    // The chart takes the remaining height instead of its own.
    property bool fill: false
    readonly property bool headerInRow: TrafficRules.kernelHeaderInRow(width, Theme.textScale)
    spacing: 0

    KernelPanelViewModel {
        id: rates
        context: panel.context
    }

    RowLayout {
        visible: panel.headerInRow
        Layout.fillWidth: true
        spacing: 0
        Text {
            Layout.fillWidth: true
            text: Copy.text("kernel_title")
            color: Theme.textSecondary
            font.pixelSize: Theme.type.body
            font.weight: Font.Bold
            font.letterSpacing: Theme.leading.tracking
            elide: Text.ElideRight
        }
        RateTile { download: true; source: rates }
        Item { Layout.preferredWidth: Theme.space.wide }
        RateTile { download: false; source: rates }
    }
    Column {
        visible: !panel.headerInRow
        Layout.fillWidth: true
        spacing: Theme.space.compact
        Text {
            width: parent.width
            text: Copy.text("kernel_title")
            color: Theme.textSecondary
            font.pixelSize: Theme.type.body
            font.weight: Font.Bold
            font.letterSpacing: Theme.leading.tracking
            wrapMode: Text.Wrap
        }
        Flow {
            width: parent.width
            spacing: Theme.space.compact
            Item {
                width: TrafficRules.rateTileWidth() + Theme.space.large
                height: downloadWrapped.height
                RateTile { id: downloadWrapped; download: true; source: rates }
            }
            Item {
                width: TrafficRules.rateTileWidth() + Theme.space.large
                height: uploadWrapped.height
                RateTile { id: uploadWrapped; download: false; source: rates }
            }
        }
    }

    Item {
        Layout.preferredHeight: panel.compact ? Theme.space.compact : Theme.space.medium
    }
    TrafficChart {
        objectName: "kernel-traffic-chart"
        Layout.fillWidth: true
        Layout.fillHeight: panel.fill
        Layout.preferredHeight: TrafficRules.chartHeight(panel.compact)
        Layout.minimumHeight: panel.fill ? TrafficRules.chartHeight(panel.compact) : -1
        source: rates
        downloadColor: Theme.download
        uploadColor: Theme.upload
        surfaceColor: Theme.surface
        gridColor: Theme.outline
        labelColor: Theme.textTertiary
        readoutColor: Theme.textPrimary
        labelFontFamily: "Noto Sans Mono CJK SC"
        animationDuration: Theme.quickFade
        Accessible.role: Accessible.Chart
        Accessible.name: rates.chartAccessibleName
    }

    // A current rate: a short bar in the series colour, the label, and the rate on the right.
    component RateTile: Item {
        id: tile
        required property bool download
        required property KernelPanelViewModel source
        readonly property color tint: download ? Theme.download : Theme.upload
        objectName: download ? "kernel-download-speed" : "kernel-upload-speed"
        implicitWidth: TrafficRules.rateTileWidth()
        implicitHeight: Math.max(Theme.control.rateTileHeight, figure.implicitHeight)
        width: TrafficRules.rateTileWidth()
        height: implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: download ? tile.source.downloadAccessibleName : tile.source.uploadAccessibleName

        Rectangle {
            id: bar
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.control.rateBar
            height: Theme.control.rateBarHeight
            radius: width / 2
            color: tile.tint
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: bar.width + Theme.space.compact
            text: Copy.text(tile.download ? "traffic_download" : "traffic_upload")
            color: Theme.textSecondary
            font.pixelSize: Theme.type.small
            Accessible.ignored: true
        }
        AnimatedFigure {
            id: figure
            objectName: tile.objectName + "-value"
            anchors.verticalCenter: parent.verticalCenter
            x: label.x + label.implicitWidth + Theme.space.compact
            width: tile.width - x
            horizontalAlignment: Text.AlignRight
            value: tile.download ? tile.source.downloadBitsPerSecond : tile.source.uploadBitsPerSecond
            format: "bitRate"
            color: Theme.textPrimary
            font.family: "Noto Sans Mono CJK SC"
            font.pixelSize: Theme.type.body
            font.weight: Font.ExtraBold
            Accessible.ignored: true
        }
    }
}
