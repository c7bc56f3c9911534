import QtQuick
import Brimlo.Components
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look

// An issue as a tinted banner: round error icon, title, recovery text, and the close and retry
// actions where they apply. It sits in a slot that cross-fades (280 ms) and collapses to
// nothing while there is no issue.
Item {
    id: banner
    required property ShownIssue issue
    readonly property bool shown: issue.shown
    // Whether the screen gives close and retry actions.
    property bool hasClose: false
    property bool hasRetry: false
    signal retry()
    signal close()

    readonly property bool showClose: hasClose && issue.dismissible
    readonly property bool showRetry: hasRetry && issue.retryable
    readonly property bool actionsBelow: ComponentRules.bannerActionsBelow(width, Theme.textScale)

    implicitHeight: shown ? card.implicitHeight : 0
    visible: opacity > 0
    opacity: shown ? 1 : 0
    clip: true
    Behavior on opacity {
        NumberAnimation {
            duration: Theme.pageFade
            easing.type: Easing.BezierSpline
            easing.bezierCurve: banner.shown ? [0.215, 0.61, 0.355, 1.0, 1, 1] : [0.55, 0.055, 0.675, 0.19, 1, 1]
        }
    }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: issue.title

    Rectangle {
        id: card
        width: parent.width
        implicitHeight: content.implicitHeight + 2 * Theme.space.medium
        radius: Theme.radius.card
        color: Theme.tinted(Theme.danger, Theme.tints.selected)
        border.width: Theme.stroke.hairline
        border.color: Theme.tinted(Theme.danger, Theme.tints.border)

        GridLayout {
            id: content
            anchors.fill: parent
            anchors.margins: Theme.space.medium
            columns: banner.actionsBelow ? 2 : 3
            columnSpacing: Theme.space.medium
            rowSpacing: Theme.space.compact

            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: Theme.control.chip
                height: Theme.control.chip
                radius: width / 2
                color: Theme.tinted(Theme.danger, Theme.tints.badge)
                Icon {
                    anchors.centerIn: parent
                    name: "error_outline"
                    size: Theme.icon.medium
                    color: Theme.danger
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.space.hairline
                Text {
                    objectName: banner.objectName + "-title"
                    Layout.fillWidth: true
                    text: banner.issue.title
                    wrapMode: Text.Wrap
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.body
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    visible: banner.issue.recovery.length > 0
                    text: banner.issue.recovery
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.type.small
                }
            }
            Row {
                Layout.columnSpan: banner.actionsBelow ? 2 : 1
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                visible: banner.showClose || banner.showRetry
                spacing: Theme.space.tiny
                AppButton {
                    objectName: banner.objectName + "-close"
                    visible: banner.showClose
                    kind: AppButton.Plain
                    iconName: "close"
                    text: Copy.text("common_close")
                    onClicked: banner.close()
                }
                AppButton {
                    objectName: banner.objectName + "-retry"
                    visible: banner.showRetry
                    kind: AppButton.Plain
                    iconName: "refresh"
                    text: Copy.text("common_retry")
                    onClicked: banner.retry()
                }
            }
        }
    }
}
