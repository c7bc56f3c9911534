import QtQuick
import Brimlo.Gates
import Brimlo.Look
import Brimlo.Components

// The first page: the wordmark, a spinner and what start-up is doing now. Plain Qt Quick only:
// the window's first frame shows it before any control module is loaded.
Item {
    id: page
    objectName: "boot"
    required property string phaseText

    Column {
        anchors.centerIn: parent
        width: Math.min(Theme.measure.startupColumn, page.width - 2 * Theme.space.page)
        spacing: 0

        Wordmark {
            objectName: "startup-wordmark"
            size: Theme.icon.wordmarkLarge
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item { width: 1; height: Theme.space.roomy }
        Spinner {
            objectName: "startup-spinner"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.control.startupSpinner
            height: Theme.control.startupSpinner
            strokeWidth: Theme.stroke.startupSpinner
            running: page.phaseText.length > 0
            Accessible.role: Accessible.Animation
            Accessible.name: page.phaseText
        }
        Item { width: 1; height: Theme.space.large }
        Text {
            id: label
            objectName: "startup-label"
            width: parent.width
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
