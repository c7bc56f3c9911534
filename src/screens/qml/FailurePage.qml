import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A failed start-up: the issue as a full page with a retry action.
Item {
    id: page
    objectName: "failure"
    property string title: ""
    property string recovery: ""
    property bool retryable: true
    signal retry()

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 48)
        clip: true

        ColumnLayout {
            id: column
            objectName: "issue-page"
            width: Math.min(600, page.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(24, (page.height - implicitHeight) / 2)
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 64
                height: 64
                radius: 32
                color: Qt.rgba(appearance.palette.danger.r, appearance.palette.danger.g,
                               appearance.palette.danger.b, 0.12)
                Text {
                    anchors.centerIn: parent
                    text: "!"
                    font.pixelSize: 30
                    font.weight: Font.Bold
                    color: appearance.palette.danger
                }
            }
            Item { Layout.preferredHeight: 20 }
            Label {
                objectName: "issue-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: appearance.palette.textPrimary
                text: page.title
            }
            Item { Layout.preferredHeight: 8; visible: page.recovery.length > 0 }
            Label {
                objectName: "issue-recovery"
                visible: page.recovery.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: appearance.palette.textSecondary
                text: page.recovery
            }
            Item { Layout.preferredHeight: 24 }
            Button {
                objectName: "issue-retry"
                visible: page.retryable
                text: copy.text("common_retry")
                Layout.fillWidth: page.width < 390
                Layout.alignment: Qt.AlignRight
                onClicked: page.retry()
            }
        }
    }
}
