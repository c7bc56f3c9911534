import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components
import Brimlo.Gates

// The optional-update prompt laid over the home page while an update is available and its
// version was not put off; it takes no space otherwise. The put-off version lives as long as
// this prompt (the home page's life).
Item {
    id: prompt
    objectName: "update-available-prompt"
    required property ScreenContext context
    readonly property bool tv: context.televisionMode
    readonly property bool compact: GateRules.promptCompact(width, Theme.textScale)
    readonly property int margin: compact ? 12 : 24
    visible: model.promptShown
    onVisibleChanged: if (visible && tv) continueButton.forceActiveFocus()
    Component.onCompleted: if (visible && tv) continueButton.forceActiveFocus()

    UpdateViewModel {
        id: model
        context: prompt.context
    }

    Rectangle {
        objectName: "update-available-barrier"
        anchors.fill: parent
        color: Theme.scrim
        opacity: Theme.dark ? 0.56 : 0.28
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    Rectangle {
        id: card
        width: Math.min(620, prompt.width - 2 * prompt.margin)
        height: Math.min(prompt.height - 2 * prompt.margin, body.implicitHeight + 48)
        x: (prompt.width - width) / 2
        y: prompt.compact ? prompt.height - height - prompt.margin : (prompt.height - height) / 2
        radius: 16
        color: Theme.surface
        Accessible.role: Accessible.Dialog
        Accessible.name: Copy.text("update_available_title")

        // The bottom corners of the compact card are square.
        Rectangle {
            visible: prompt.compact
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }

        Flickable {
            anchors.fill: parent
            anchors.margins: 24
            contentWidth: width
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: body
                width: parent.width
                spacing: 16

                Text {
                    Layout.fillWidth: true
                    text: Copy.text("update_available_title")
                    wrapMode: Text.Wrap
                    color: Theme.textPrimary
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    text: Copy.text("update_available_body", { "version": model.latestVersion })
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: 15
                    lineHeight: 1.4
                }
                VersionComparison {
                    Layout.fillWidth: true
                    currentVersion: model.currentVersion
                    latestVersion: model.latestVersion
                }
                ReleaseNotes {
                    Layout.fillWidth: true
                    text: model.releaseNotes
                }
                ColumnLayout {
                    visible: prompt.tv
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    QrPanel {
                        objectName: "update-available-qr"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 168
                        Layout.preferredHeight: 168
                        value: model.downloadUrl
                        label: Copy.text("update_qr_a11y")
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: Copy.text("update_tv_scan")
                        color: Theme.textSecondary
                        font.pixelSize: 14
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    layoutDirection: Qt.RightToLeft
                    spacing: 12
                    AppButton {
                        objectName: "update-available-action"
                        visible: !prompt.tv
                        kind: AppButton.Filled
                        iconName: "download"
                        text: Copy.text("update_available_action")
                        onClicked: model.openUpdatePage()
                    }
                    AppButton {
                        id: continueButton
                        objectName: "update-available-continue"
                        focus: prompt.tv
                        kind: AppButton.Outlined
                        text: Copy.text("update_available_continue")
                        onClicked: model.dismissPrompt()
                    }
                }
            }
        }
    }
}
