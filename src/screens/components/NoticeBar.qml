import QtQuick
import Brimlo.Components
import QtQuick.Controls
import Brimlo.Look

// The snack bar of showNotice: a new notice replaces the one shown; each stays 4 s.
Item {
    id: bar
    required property ScreenContext context
    property string text: ""
    anchors.fill: parent

    Connections {
        target: bar.context
        function onNoticeRequested(text) {
            bar.text = text
            hideTimer.restart()
        }
    }
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.text = ""
    }

    Rectangle {
        objectName: "notice-bar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, label.implicitWidth + 40)
        height: label.implicitHeight + 24
        radius: 10
        color: Theme.dark ? Theme.surfaceRaised : "#222733"
        opacity: hideTimer.running ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.text
        Text {
            id: label
            objectName: "notice-text"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, bar.width - 88)
            text: bar.text
            wrapMode: Text.Wrap
            color: "#EEF1F8"
            font.pixelSize: 14
        }
    }
}
