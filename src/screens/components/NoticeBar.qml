import QtQuick
import Brimlo.Components
import QtQuick.Controls
import Brimlo.Look

// The snack bar of the screen context's notice: a plain text, or an issue (title and recovery
// text in the error colours). Which one shows, and for how long, is the notice state's (C++).
Item {
    id: bar
    required property ScreenContext context
    readonly property NoticeState notice: context.notice
    // The room the shown notice takes at the window's foot, its margins included: pages with
    // actions at their foot keep them above it.
    readonly property real inset: notice.issueShown ? issueBox.height + 2 * Theme.space.page
                                  : notice.plainShown ? plainBox.height + 2 * Theme.space.page : 0
    anchors.fill: parent

    Rectangle {
        id: plainBox
        objectName: "notice-bar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space.page
        width: Math.min(parent.width - 2 * Theme.space.page, label.implicitWidth + 2 * Theme.space.wide)
        height: label.implicitHeight + 2 * Theme.space.medium
        radius: Theme.radius.field
        color: Theme.noticeSurface
        opacity: bar.notice.plainShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.notice.text
        Text {
            id: label
            objectName: "notice-text"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, bar.width - 2 * Theme.space.page - 2 * Theme.space.wide)
            text: bar.notice.text
            wrapMode: Text.Wrap
            color: Theme.onNotice
            font.pixelSize: Theme.type.body
        }
    }

    Rectangle {
        id: issueBox
        objectName: bar.notice.issueKey
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space.page
        width: Math.min(parent.width - 2 * Theme.space.page,
                        Math.max(issueTitleText.implicitWidth, issueRecoveryText.implicitWidth) + 2 * Theme.space.wide)
        height: issueColumn.implicitHeight + 2 * Theme.space.medium
        radius: Theme.radius.field
        color: Theme.danger
        opacity: bar.notice.issueShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.notice.issueTitle
        Accessible.description: bar.notice.issueRecovery
        Column {
            id: issueColumn
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.space.wide
            spacing: Theme.space.hairline
            Text {
                id: issueTitleText
                width: parent.width
                text: bar.notice.issueTitle
                wrapMode: Text.Wrap
                color: Theme.onBrand
                font.pixelSize: Theme.type.body
                font.weight: Font.DemiBold
            }
            Text {
                id: issueRecoveryText
                width: parent.width
                visible: bar.notice.issueRecovery.length > 0
                text: bar.notice.issueRecovery
                wrapMode: Text.Wrap
                color: Theme.onBrand
                opacity: Theme.opacity.recovery
                font.pixelSize: Theme.type.small
            }
        }
    }
}
