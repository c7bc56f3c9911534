import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The first page: the wordmark, a spinner and what start-up is doing now.
Item {
    id: page
    objectName: "boot"
    property string phaseText: ""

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
        AdaptiveSpinner {
            objectName: "startup-spinner"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            strokeWidth: 2.4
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
            color: appearance.palette.textSecondary
            font.pixelSize: 14
            text: page.phaseText
            Behavior on text {
                SequentialAnimation {
                    NumberAnimation { target: label; property: "opacity"; to: 0; duration: 90 }
                    PropertyAction {}
                    NumberAnimation { target: label; property: "opacity"; to: 1; duration: 90 }
                }
            }
        }
    }
}
