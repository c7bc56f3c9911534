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
    readonly property real fontScale: Math.min(Theme.textScale, 2)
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
            font.weight: 700
            font.letterSpacing: 0.6
            elide: Text.ElideRight
        }
        RateTile { download: true; source: rates }
        Item { Layout.preferredWidth: 20 }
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
            font.weight: 700
            font.letterSpacing: 0.6
            wrapMode: Text.Wrap
        }
        Flow {
            width: parent.width
            spacing: Theme.space.compact
            Item {
                width: 168 + 16
                height: downloadWrapped.height
                RateTile { id: downloadWrapped; download: true; source: rates }
            }
            Item {
                width: 168 + 16
                height: uploadWrapped.height
                RateTile { id: uploadWrapped; download: false; source: rates }
            }
        }
    }

    Item {
        Layout.preferredHeight: panel.compact ? 8 : 12
    }
    TrafficChart {
        objectName: "kernel-traffic-chart"
        Layout.fillWidth: true
        Layout.fillHeight: panel.fill
        Layout.preferredHeight: panel.compact ? 148 : 176
        Layout.minimumHeight: panel.fill ? (panel.compact ? 148 : 176) : -1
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
        readonly property real textScale: Math.min(Theme.textScale, 2)
        readonly property color tint: download ? Theme.download : Theme.upload
        objectName: download ? "kernel-download-speed" : "kernel-upload-speed"
        implicitWidth: 168
        implicitHeight: Math.max(24, figure.implicitHeight)
        width: 168
        height: implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: download ? tile.source.downloadAccessibleName : tile.source.uploadAccessibleName

        Rectangle {
            id: bar
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 14
            radius: width / 2
            color: tile.tint
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: bar.width + 8
            text: Copy.text(tile.download ? "traffic_download" : "traffic_upload")
            color: Theme.textSecondary
            font.pixelSize: 13 * tile.textScale
            Accessible.ignored: true
        }
        AnimatedFigure {
            id: figure
            objectName: tile.objectName + "-value"
            anchors.verticalCenter: parent.verticalCenter
            x: label.x + label.implicitWidth + 8
            width: tile.width - x
            horizontalAlignment: Text.AlignRight
            value: tile.download ? tile.source.downloadBitsPerSecond : tile.source.uploadBitsPerSecond
            format: "bitRate"
            color: Theme.textPrimary
            font.family: "Noto Sans Mono CJK SC"
            font.pixelSize: 14 * tile.textScale
            font.weight: 800
            Accessible.ignored: true
        }
    }
}
