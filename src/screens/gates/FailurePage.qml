import QtQuick
import Brimlo.Gates
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// A failed start-up: the issue as a full page (at most 600 wide, scrollable) with a retry
// action unless the issue says retrying is pointless.
FocusScope {
    id: page
    objectName: "failure"
    required property string title
    required property string recovery
    required property bool retryable
    property bool televisionMode: false
    signal retry()
    Component.onCompleted: if (televisionMode && retryable) retryButton.forceActiveFocus()

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.space.page)
        clip: true

        ColumnLayout {
            id: column
            objectName: "issue-page"
            width: Math.min(Theme.measure.failureColumn, page.width - 2 * Theme.space.page)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(Theme.space.page, (page.height - implicitHeight) / 2)
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: Theme.control.failureBadge
                height: Theme.control.failureBadge
                radius: width / 2
                color: Theme.tinted(Theme.danger, Theme.tints.badge)
                Icon {
                    anchors.centerIn: parent
                    name: "error_outline"
                    size: Theme.icon.failure
                    color: Theme.danger
                }
            }
            Item { Layout.preferredHeight: Theme.space.wide }
            Label {
                objectName: "issue-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: Theme.type.heading
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                text: page.title
            }
            Item { Layout.preferredHeight: Theme.space.compact; visible: page.recovery.length > 0 }
            Label {
                objectName: "issue-recovery"
                visible: page.recovery.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: Theme.type.body
                color: Theme.textSecondary
                text: page.recovery
            }
            Item { Layout.preferredHeight: Theme.space.page }
            AppButton {
                id: retryButton
                objectName: "issue-retry"
                visible: page.retryable
                focus: page.televisionMode
                kind: AppButton.Filled
                iconName: "refresh"
                text: Copy.text("common_retry")
                Layout.fillWidth: GateRules.failureRetryFullWidth(page.width, Theme.textScale)
                Layout.alignment: Qt.AlignRight
                onClicked: page.retry()
            }
        }
    }
}
