import QtQuick
import Brimlo.Gates
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The first page: the wordmark, a spinner and what start-up is doing now.
Item {
    id: page
    objectName: "boot"
    required property string phaseText

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(320, page.width - 48)
        spacing: 0

        Wordmark {
            objectName: "startup-wordmark"
            size: 32
            Layout.alignment: Qt.AlignHCenter
        }
        Item { Layout.preferredHeight: 28 }
        Spinner {
            objectName: "startup-spinner"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            strokeWidth: 2.4
            running: page.phaseText.length > 0
            Accessible.role: Accessible.Animation
            Accessible.name: page.phaseText
        }
        Item { Layout.preferredHeight: 16 }
        Label {
            id: label
            objectName: "startup-label"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.type.body
            text: page.phaseText
            Behavior on text {
                enabled: Theme.quickFade > 0
                SequentialAnimation {
                    NumberAnimation { target: label; property: "opacity"; to: 0; duration: Theme.quickFade / 2 }
                    PropertyAction {}
                    NumberAnimation { target: label; property: "opacity"; to: 1; duration: Theme.quickFade / 2 }
                }
            }
        }
    }
}
