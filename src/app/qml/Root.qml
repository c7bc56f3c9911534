import QtQuick

// The root page: shows the page that the start-up state calls for.
Item {
    id: root
    objectName: "root"

    StartupPage {
        anchors.fill: parent
        phaseText: copy.text("startup_metadata")
    }
}
