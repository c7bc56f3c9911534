import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// Quitting failed: a barrier over every page and a dialog with the shutdown issue, continue
// (back to the client) and retry (quit again). It holds the keyboard while shown; Escape
// continues, like the button that leaves the dialog without quitting.
ModalLayer {
    id: overlay
    objectName: "quit-failure-overlay"
    required property string issueTitle
    required property string issueRecovery
    property bool televisionMode: false
    signal continueChosen()
    signal retryChosen()
    scrim: Theme.quitScrim
    initialFocus: televisionMode ? retryButton : null
    onEscapePressed: continueChosen()
    Accessible.role: Accessible.Dialog
    Accessible.name: Copy.text("quit_failure_title")

    Rectangle {
        id: dialog
        width: Math.min(Theme.measure.quitDialog, overlay.width - 2 * Theme.space.page)
        height: Math.min(overlay.height - 2 * Theme.space.page, content.implicitHeight + 2 * Theme.space.page)
        anchors.centerIn: parent
        radius: Theme.radius.panel
        color: Theme.surface

        Flickable {
            anchors.fill: parent
            anchors.margins: Theme.space.page
            contentWidth: width
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: content
                width: parent.width
                spacing: Theme.space.large

                Icon {
                    name: "warning"
                    size: Theme.icon.badge
                    color: Theme.warning
                }
                Text {
                    Layout.fillWidth: true
                    text: Copy.text("quit_failure_title")
                    wrapMode: Text.Wrap
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.heading
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "quit-failure-message"
                    Layout.fillWidth: true
                    text: overlay.issueRecovery.length > 0 ? overlay.issueTitle + "\n" + overlay.issueRecovery
                                                           : overlay.issueTitle
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.type.bodyLarge
                    lineHeight: Theme.leading.body
                }
                Flow {
                    Layout.fillWidth: true
                    layoutDirection: Qt.RightToLeft
                    spacing: Theme.space.medium
                    AppButton {
                        id: retryButton
                        objectName: "quit-failure-retry"
                        kind: AppButton.Filled
                        iconName: "refresh"
                        text: Copy.text("quit_failure_retry")
                        onClicked: overlay.retryChosen()
                    }
                    AppButton {
                        objectName: "quit-failure-continue"
                        kind: AppButton.Plain
                        text: Copy.text("quit_failure_continue")
                        onClicked: overlay.continueChosen()
                    }
                }
            }
        }
    }
}
