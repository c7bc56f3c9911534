import QtQuick
import Brimlo.Components
import QtQuick.Controls
import Brimlo.Look

// The snack bar of showNotice: a new notice replaces the one shown; each stays 4 s. An issue
// notice (showIssueNotice) shows a title and its recovery text in the error colours for as long
// as asked, and replaces a plain notice the same way.
Item {
    id: bar
    required property ScreenContext context
    property string text: ""
    property string issueKey: ""
    property string issueTitle: ""
    property string issueRecovery: ""
    anchors.fill: parent

    Connections {
        target: bar.context
        function onNoticeRequested(text) {
            issueTimer.stop()
            bar.text = text
            hideTimer.restart()
        }
        function onIssueNoticeRequested(key, title, recovery, durationMs) {
            hideTimer.stop()
            bar.issueKey = key
            bar.issueTitle = title
            bar.issueRecovery = recovery
            issueTimer.interval = durationMs
            issueTimer.restart()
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

    Timer {
        id: issueTimer
        onTriggered: bar.issueTitle = ""
    }

    Rectangle {
        objectName: bar.issueKey
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, Math.max(issueTitleText.implicitWidth, issueRecoveryText.implicitWidth) + 40)
        height: issueColumn.implicitHeight + 24
        radius: 10
        color: Theme.danger
        opacity: issueTimer.running ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.issueTitle
        Accessible.description: bar.issueRecovery
        Column {
            id: issueColumn
            anchors.centerIn: parent
            width: parent.width - 40
            spacing: 2
            Text {
                id: issueTitleText
                width: parent.width
                text: bar.issueTitle
                wrapMode: Text.Wrap
                color: Theme.onBrand
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                id: issueRecoveryText
                width: parent.width
                visible: bar.issueRecovery.length > 0
                text: bar.issueRecovery
                wrapMode: Text.Wrap
                color: Theme.onBrand
                opacity: 0.9
                font.pixelSize: 13
            }
        }
    }
}
