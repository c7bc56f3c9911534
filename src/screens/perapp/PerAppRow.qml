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
    signal open()

    enabled: row.summary.enabled
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: compact ? Theme.space.compact : Theme.space.medium
    bottomPadding: compact ? Theme.space.compact : Theme.space.medium
    leftPadding: compact ? Theme.space.medium : Theme.space.large
    rightPadding: compact ? Theme.space.snug : Theme.space.trailing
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
        border.width: row.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
        border.color: row.visualFocus ? Theme.brandStrong : Theme.outline
        opacity: row.enabled ? 1 : Theme.opacity.disabledRow
    }
    contentItem: RowLayout {
        spacing: Theme.space.medium
        Rectangle {
            Layout.preferredWidth: row.compact ? Theme.control.chip : Theme.control.badge
            Layout.preferredHeight: Layout.preferredWidth
            radius: row.compact ? Theme.radius.control : Theme.radius.field
            color: Theme.tinted(Theme.brand, Theme.tints.badge)
            Icon {
                anchors.centerIn: parent
                name: "apps"
                size: row.compact ? Theme.icon.control : Theme.icon.tile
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
            size: Theme.icon.tile
            spinnerSize: Theme.icon.control
            color: Theme.textTertiary
        }
    }

    HoverHandler {
        cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
