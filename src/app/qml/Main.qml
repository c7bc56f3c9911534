import QtQuick
import QtQuick.Controls

// The application window; its content is the root page.
ApplicationWindow {
    id: window
    objectName: "brimlo-window"
    width: 960
    height: 600
    minimumWidth: 720
    minimumHeight: 480
    title: "Brimlo"
    color: appearance.palette.background

    Root {
        anchors.fill: parent
    }
}
