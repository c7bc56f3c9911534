import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components
import Brimlo.Gates

// The installed release is no longer supported: header, the details card (versions, release
// notes) and the re-check and download actions; in television mode a QR code of the download
// address instead of the download button.
FocusScope {
    id: page
    objectName: "update"
    required property ScreenContext context
    property real noticeInset: 0
    readonly property bool tv: context.televisionMode
    readonly property var layout: GateRules.update(width - (tv ? 2 * Theme.space.page : 0), height - (tv ? 2 * Theme.space.page : 0), Theme.textScale)

    UpdateViewModel {
        id: model
        context: page.context
    }
    Component.onCompleted: if (tv) recheck.forceActiveFocus()

    GateScroller {
        id: scroller
        anchors.fill: parent
        anchors.margins: page.tv ? Theme.space.page : 0
        anchors.bottomMargin: (page.tv ? Theme.space.page : 0) + page.noticeInset
        noticeInset: page.noticeInset
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 2 * page.layout.verticalPadding)

        ColumnLayout {
            id: column
            width: page.layout.contentWidth
            x: (scroller.width - width) / 2
            y: Math.max(page.layout.verticalPadding, (scroller.height - implicitHeight) / 2)
            spacing: 0

            IssueBanner {
                objectName: "update-error"
                Layout.fillWidth: true
                Layout.bottomMargin: shown ? Theme.space.wide : 0
                issue: model.issue
                hasClose: true
                hasRetry: true
                onRetry: model.recheck()
                onClose: model.dismissIssue()
            }

            // Header and card placed by the layout rule alone: side by side 5 : 6, else stacked.
            Item {
                id: blocks
                Layout.fillWidth: true
                implicitHeight: page.layout.sideBySide ? Math.max(header.implicitHeight, card.implicitHeight)
                                                       : card.y + card.implicitHeight

                ColumnLayout {
                    id: header
                    objectName: "update-header"
                    width: page.layout.headerWidth
                    spacing: Theme.space.medium
                    Text {
                        objectName: "update-required-title"
                        Layout.fillWidth: true
                        text: Copy.text("update_required_title")
                        wrapMode: Text.Wrap
                        color: Theme.textPrimary
                        font.pixelSize: Theme.type.display
                        font.weight: Font.Bold
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        objectName: "update-required-body"
                        Layout.fillWidth: true
                        text: Copy.text("update_required_body", { "version": model.latestVersion })
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        font.pixelSize: Theme.type.bodyLarge
                        lineHeight: Theme.leading.body
                    }
                }

                Rectangle {
                    id: card
                    objectName: "update-details"
                    x: page.layout.cardX
                    y: page.layout.sideBySide ? 0 : header.implicitHeight + page.layout.stackGap
                    width: page.layout.cardWidth
                    height: implicitHeight
                    implicitHeight: details.implicitHeight + 2 * Theme.space.wide
                    radius: Theme.radius.panel
                    color: Theme.surface
                    border.width: Theme.stroke.hairline
                    border.color: Theme.outline

                    ColumnLayout {
                        id: details
                        x: Theme.space.wide
                        y: Theme.space.wide
                        width: card.width - 2 * Theme.space.wide
                        spacing: Theme.space.wide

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
                            visible: page.tv
                            Layout.alignment: Qt.AlignHCenter
                            spacing: Theme.space.compact
                            QrPanel {
                                objectName: "update-download-qr"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredWidth: Theme.control.pageQr
                                Layout.preferredHeight: Theme.control.pageQr
                                value: model.downloadUrl
                                label: Copy.text("update_qr_a11y")
                            }
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: Copy.text("update_tv_scan")
                                color: Theme.textSecondary
                                font.pixelSize: Theme.type.body
                            }
                        }

                        Flow {
                            Layout.fillWidth: true
                            layoutDirection: Qt.RightToLeft
                            spacing: Theme.space.medium
                            AppButton {
                                objectName: "update-download"
                                visible: !page.tv
                                kind: AppButton.Filled
                                iconName: "open_in_new"
                                text: Copy.text("update_download")
                                onClicked: model.openUpdatePage()
                            }
                            AppButton {
                                id: recheck
                                objectName: "update-recheck"
                                focus: page.tv
                                kind: AppButton.Outlined
                                iconName: "refresh"
                                busy: model.checking
                                enabled: !model.checking
                                text: Copy.text(model.checking ? "update_checking" : "update_recheck")
                                widestText: Copy.text(model.checking ? "update_recheck" : "update_checking")
                                onClicked: model.recheck()
                            }
                        }
                    }
                }
            }
        }
    }
}
