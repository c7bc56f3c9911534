import QtQuick
import Brimlo.PerApp
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The home page's per-application row: the rules' summary, a chevron that spins while they
// are applied. Opens the editor; disabled while the client is busy.
AbstractButton {
    id: row
    objectName: "android-proxy-settings"
    required property PerAppSummaryViewModel summary
    property bool compact: false
    readonly property real fontScale: Math.min(Theme.textScale, 2)
    signal open()

    enabled: row.summary.enabled
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: compact ? 8 : 12
    bottomPadding: compact ? 8 : 12
    leftPadding: compact ? 12 : 16
    rightPadding: compact ? 10 : 14
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: Copy.text("android_proxy_title")
    Accessible.description: row.summary.subtitle
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    onClicked: open()

    background: Rectangle {
        radius: Theme.radius.tile
        color: Theme.surface
        border.width: row.visualFocus ? 2 : 1
        border.color: row.visualFocus ? Theme.brandStrong : Theme.outline
        opacity: row.enabled ? 1 : 0.7
    }
    contentItem: RowLayout {
        spacing: Theme.space.medium
        Rectangle {
            Layout.preferredWidth: row.compact ? 32 : 40
            Layout.preferredHeight: Layout.preferredWidth
            radius: row.compact ? 8 : 10
            color: Theme.tinted(Theme.brand, Theme.tints.badge)
            Icon {
                anchors.centerIn: parent
                name: "apps"
                size: row.compact ? 18 : 22
                color: Theme.brand
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.space.hairline
            Text {
                Layout.fillWidth: true
                text: Copy.text("android_proxy_title")
                color: Theme.textPrimary
                font.pixelSize: Theme.type.body
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                objectName: "android-proxy-summary"
                Layout.fillWidth: true
                text: row.summary.subtitle
                color: Theme.textSecondary
                font.pixelSize: Theme.type.caption
                wrapMode: Text.Wrap
            }
        }
        BusyIcon {
            iconName: "chevron_right"
            busy: row.summary.applying
            size: 22
            spinnerSize: 18
            color: Theme.textTertiary
        }
    }

    HoverHandler {
        cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
