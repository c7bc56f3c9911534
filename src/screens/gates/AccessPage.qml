import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components
import Brimlo.Gates

// Device authorization: the explanation and the link panel (QR code, open, copy, refresh),
// side by side or stacked. The page leaves by itself once the device is authorized.
FocusScope {
    id: page
    objectName: "access"
    required property ScreenContext context
    property real noticeInset: 0
    readonly property bool tv: context.televisionMode
    readonly property var layout: GateRules.access(width, height, Theme.textScale, tv)

    AccessViewModel {
        id: model
        context: page.context
    }
    Component.onCompleted: if (tv) tvRefresh.forceActiveFocus()

    GateScroller {
        id: scroller
        anchors.fill: parent
        anchors.bottomMargin: page.noticeInset
        noticeInset: page.noticeInset
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 2 * page.layout.padding)

        GridLayout {
            id: content
            // The two blocks at their own widths, centred; at most 920 in all.
            width: Math.min(Theme.measure.accessContent, page.width - 2 * page.layout.padding,
                            page.layout.sideBySide ? Theme.measure.explanation + page.layout.gap + page.layout.panelWidth
                                                   : Math.max(Theme.measure.explanation, page.layout.panelWidth))
            x: (page.width - width) / 2
            y: Math.max(page.layout.padding, (scroller.height - implicitHeight) / 2)
            columns: page.layout.sideBySide ? 2 : 1
            columnSpacing: page.layout.gap
            rowSpacing: page.layout.gap

            ColumnLayout {
                id: explanation
                Layout.maximumWidth: Theme.measure.explanation
                Layout.preferredWidth: Theme.measure.explanation
                Layout.fillWidth: true
                Layout.alignment: page.layout.sideBySide ? Qt.AlignVCenter : Qt.AlignHCenter
                spacing: Theme.space.medium

                Text {
                    objectName: "access-title"
                    Layout.fillWidth: true
                    text: Copy.text("access_title")
                    wrapMode: Text.Wrap
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.display
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "access-body"
                    Layout.fillWidth: true
                    text: Copy.text(page.layout.qrOffered ? "access_qr_body" : "access_browser_body")
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.type.bodyLarge
                    lineHeight: Theme.leading.body
                }
                RowLayout {
                    objectName: "access-waiting"
                    spacing: Theme.space.snug
                    Rectangle {
                        width: Theme.control.waitingRing
                        height: Theme.control.waitingRing
                        radius: width / 2
                        color: Theme.tinted(Theme.brand, Theme.tints.emphasis)
                        Rectangle {
                            anchors.centerIn: parent
                            width: Theme.control.waitingDot
                            height: Theme.control.waitingDot
                            radius: width / 2
                            color: Theme.brand
                        }
                    }
                    Text {
                        text: Copy.text("access_waiting")
                        color: Theme.textSecondary
                        font.pixelSize: Theme.type.body
                    }
                }
                IssueBanner {
                    objectName: "access-error"
                    Layout.fillWidth: true
                    Layout.topMargin: shown ? Theme.space.compact : 0
                    issue: model.issue
                    hasClose: true
                    hasRetry: true
                    onRetry: model.refresh()
                    onClose: model.dismissIssue()
                }
            }

            ColumnLayout {
                id: panel
                objectName: "access-link-panel"
                Layout.preferredWidth: page.layout.panelWidth
                Layout.maximumWidth: page.layout.panelWidth
                Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                spacing: Theme.space.medium

                QrPanel {
                    objectName: "authorization-qr"
                    visible: page.layout.qrOffered
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: page.layout.qrSide + 2 * Theme.space.large
                    Layout.preferredHeight: page.layout.qrSide + 2 * Theme.space.large
                    value: model.link
                    label: Copy.text("access_qr_a11y")
                    placeholder: Copy.text("access_preparing")
                }

                AppButton {
                    id: tvRefresh
                    objectName: "access-refresh-tv"
                    visible: page.tv
                    focus: page.tv
                    Layout.fillWidth: true
                    kind: AppButton.Filled
                    text: Copy.text("access_refresh")
                    iconName: "refresh"
                    busy: model.refreshing
                    enabled: !model.refreshing
                    onClicked: model.refresh()
                }

                AppButton {
                    objectName: "access-open"
                    visible: !page.tv
                    Layout.fillWidth: true
                    kind: page.layout.qrOffered ? AppButton.Outlined : AppButton.Filled
                    text: page.layout.qrOffered ? Copy.text("access_open_device")
                                                : Copy.text(model.opening ? "access_opening" : "access_open")
                    iconName: "open_in_new"
                    busy: model.opening
                    enabled: model.hasLink && !model.opening
                    onClicked: model.open()
                }
                Flow {
                    visible: !page.tv
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Theme.space.tiny
                    AppButton {
                        objectName: "access-copy"
                        kind: AppButton.Plain
                        text: Copy.text("access_copy")
                        iconName: "content_copy"
                        enabled: model.hasLink
                        onClicked: model.copyLink()
                    }
                    AppButton {
                        objectName: "access-refresh"
                        kind: AppButton.Plain
                        text: Copy.text("access_refresh")
                        iconName: "refresh"
                        busy: model.refreshing
                        enabled: !model.refreshing
                        onClicked: model.refresh()
                    }
                }
            }
        }
    }
}
