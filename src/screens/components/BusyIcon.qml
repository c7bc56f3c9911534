import QtQuick
import Brimlo.Components
import Brimlo.Look

// An icon that, while busy, cross-fades (180 ms) into a circular spinner of spinnerSize with
// stroke 2.
Item {
    id: busyIcon
    required property string iconName
    property bool busy: false
    property real size: Theme.icon.standard
    property real spinnerSize: Theme.icon.medium
    property color color: Theme.brand
    implicitWidth: Math.max(size, spinnerSize)
    implicitHeight: implicitWidth

    Icon {
        anchors.centerIn: parent
        name: busyIcon.iconName
        size: busyIcon.size
        color: busyIcon.color
        opacity: busyIcon.busy ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
    }
    Spinner {
        objectName: "busy-spinner"
        anchors.centerIn: parent
        width: busyIcon.spinnerSize
        height: busyIcon.spinnerSize
        strokeWidth: Theme.stroke.spinner
        color: busyIcon.color
        opacity: busyIcon.busy ? 1 : 0
        visible: opacity > 0
        running: busyIcon.busy
        Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
    }
}
