import QtQuick
import Brimlo.Components
import Brimlo.Look

// A modal layer over its parent: a barrier in a translucent scrim that takes every click and
// turn of the wheel, under a scope that holds the keyboard (ModalScope). The dialog goes on top.
ModalScope {
    id: layer
    property color scrim: Theme.dialogScrim
    anchors.fill: parent
    arrowsMoveFocus: Theme.televisionMode

    Rectangle {
        objectName: "modal-barrier"
        anchors.fill: parent
        color: layer.scrim
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => wheel.accepted = true
        }
    }
}
