import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components
import Brimlo.Gates

// The optional-update prompt that the home page lays over itself while an update is available
// and its version was not put off (the model keeps the put-off version as long as the page
// lives). It holds the keyboard while shown; Escape puts the version off like continue.
ModalLayer {
    id: prompt
    objectName: "update-available-prompt"
    required property ScreenContext context
    required property UpdateViewModel model
    readonly property bool tv: context.televisionMode
    readonly property bool compact: GateRules.promptCompact(width, Theme.textScale)
    readonly property int margin: compact ? Theme.space.medium : Theme.space.page
    scrim: Theme.promptScrim
    initialFocus: tv ? continueButton : null
    onEscapePressed: prompt.model.dismissPrompt()
    Accessible.role: Accessible.Dialog
    Accessible.name: Copy.text("update_available_title")

    Rectangle {
        id: card
        objectName: "update-available-card"
        width: Math.min(Theme.measure.promptCard, prompt.width - 2 * prompt.margin)
        // The actions stay at the card's foot; the rest scrolls when the page is too low.
        height: Math.min(prompt.height - 2 * prompt.margin,
                         body.implicitHeight + actions.implicitHeight + Theme.space.large + 2 * Theme.space.page)
        x: (prompt.width - width) / 2
        y: prompt.compact ? prompt.height - height - prompt.margin : (prompt.height - height) / 2
        radius: Theme.radius.panel
        color: Theme.surface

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
            id: scroller
            objectName: "update-available-content"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: actions.top
            anchors.margins: Theme.space.page
            anchors.bottomMargin: Theme.space.large
            contentWidth: width
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "update-available-scrollbar"
                parent: card
                x: card.width - width
                y: scroller.y
                height: scroller.height
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            ColumnLayout {
                id: body
                width: parent.width
                spacing: Theme.space.large

                Text {
                    Layout.fillWidth: true
                    text: Copy.text("update_available_title")
                    wrapMode: Text.Wrap
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.headline
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    text: Copy.text("update_available_body", { "version": prompt.model.latestVersion })
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.type.bodyLarge
                    lineHeight: Theme.leading.body
                }
                VersionComparison {
                    Layout.fillWidth: true
                    currentVersion: prompt.model.currentVersion
                    latestVersion: prompt.model.latestVersion
                }
                ReleaseNotes {
                    Layout.fillWidth: true
                    text: prompt.model.releaseNotes
                }
                ColumnLayout {
                    visible: prompt.tv
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Theme.space.compact
                    QrPanel {
                        objectName: "update-available-qr"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: Theme.control.promptQr
                        Layout.preferredHeight: Theme.control.promptQr
                        value: prompt.model.downloadUrl
                        label: Copy.text("update_qr_a11y")
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: Copy.text("update_tv_scan")
                        color: Theme.textSecondary
                        font.pixelSize: Theme.type.body
                    }
                }
            }
        }

        Flow {
            id: actions
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Theme.space.page
            layoutDirection: Qt.RightToLeft
            spacing: Theme.space.medium
            AppButton {
                objectName: "update-available-action"
                visible: !prompt.tv
                kind: AppButton.Filled
                iconName: "download"
                text: Copy.text("update_available_action")
                onClicked: prompt.model.openUpdatePage()
            }
            AppButton {
                id: continueButton
                objectName: "update-available-continue"
                kind: AppButton.Outlined
                text: Copy.text("update_available_continue")
                onClicked: prompt.model.dismissPrompt()
            }
        }
    }
}
