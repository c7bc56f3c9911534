import QtQuick
import Brimlo.Lan
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The addresses other devices on the LAN enter: looked up once per opening and on retry, the
// SOCKS5 and HTTP endpoints with copy buttons, and three notes. A modal layer over the page that
// opened it; Escape or done closes it.
ModalLayer {
    id: dialog
    required property ScreenContext context
    readonly property real side: ComponentRules.dialogSideMargin(width)
    initialFocus: done
    onEscapePressed: dialog.destroy()
    Accessible.role: Accessible.Dialog
    Accessible.name: Copy.text("lan_share_dialog_title")

    LanSharingDialogModel {
        id: guide
        context: dialog.context
    }

    Rectangle {
        id: card
        objectName: "lan-sharing-guide"
        width: Math.min(Theme.measure.lanDialog, dialog.width - 2 * dialog.side)
        height: Math.min(frame.implicitHeight, dialog.height - 2 * Theme.space.page)
        anchors.centerIn: parent
        radius: Theme.radius.panel
        color: Theme.background
        border.width: Theme.stroke.hairline
        border.color: Theme.outline

        ParallelAnimation {
            running: true
            NumberAnimation { target: card; property: "opacity"; from: 0; to: 1; duration: Theme.quickFade }
            NumberAnimation {
                target: card
                property: "scale"
                from: Theme.feedback.openingScale
                to: 1
                duration: Theme.quickFade
                easing.type: Easing.OutCubic
            }
        }

        ColumnLayout {
            id: frame
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: Theme.space.wide
                Layout.bottomMargin: Theme.space.medium
                spacing: Theme.space.medium
                Rectangle {
                    Layout.preferredWidth: Theme.control.badge
                    Layout.preferredHeight: Theme.control.badge
                    radius: Theme.radius.card
                    color: Theme.tinted(Theme.brand, Theme.tints.badge)
                    Icon {
                        anchors.centerIn: parent
                        name: "router"
                        size: Theme.icon.tile
                        color: Theme.brand
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: Copy.text("lan_share_dialog_title")
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.title
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            Flickable {
                id: body
                objectName: "lan-sharing-guide-content"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: content.implicitHeight
                contentWidth: width
                contentHeight: content.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                Item {
                    id: content
                    width: body.width
                    implicitHeight: guide.lookupState === "ready" ? ready.implicitHeight : Theme.control.lanStatus

                    Item {
                        objectName: "lan-address-loading"
                        visible: guide.lookupState === "loading"
                        anchors.fill: parent
                        Spinner {
                            anchors.centerIn: parent
                            width: Theme.control.startupSpinner
                            height: Theme.control.startupSpinner
                            running: parent.visible
                        }
                    }

                    Column {
                        objectName: "lan-address-unavailable"
                        visible: guide.lookupState === "unavailable"
                        anchors.centerIn: parent
                        width: parent.width - 2 * Theme.space.wide
                        spacing: Theme.space.medium
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "wifi_off"
                            size: Theme.icon.large
                            color: Theme.textTertiary
                        }
                        Text {
                            width: parent.width
                            text: Copy.text("lan_share_address_unavailable")
                            color: Theme.textSecondary
                            font.pixelSize: Theme.type.body
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                        AppButton {
                            objectName: "lan-address-retry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            kind: AppButton.Outlined
                            iconName: "refresh"
                            text: Copy.text("lan_share_retry")
                            onClicked: guide.lookUp()
                        }
                    }

                    Column {
                        id: ready
                        visible: guide.lookupState === "ready"
                        x: Theme.space.wide
                        width: parent.width - 2 * Theme.space.wide
                        spacing: Theme.space.large
                        bottomPadding: Theme.space.tiny

                        Text {
                            width: parent.width
                            text: Copy.text("lan_share_dialog_intro")
                            color: Theme.textSecondary
                            font.pixelSize: Theme.type.body
                            wrapMode: Text.Wrap
                        }
                        Rectangle {
                            width: parent.width
                            height: endpoints.implicitHeight
                            radius: Theme.radius.card
                            color: Theme.surface
                            border.width: Theme.stroke.hairline
                            border.color: Theme.outline
                            Column {
                                id: endpoints
                                width: parent.width
                                EndpointRow {
                                    width: endpoints.width
                                    label: "SOCKS5"
                                    url: guide.socksUrl
                                    dialogModel: guide
                                }
                                Rectangle {
                                    width: endpoints.width
                                    height: 1
                                    color: Theme.outline
                                }
                                EndpointRow {
                                    width: endpoints.width
                                    label: "HTTP"
                                    url: guide.httpUrl
                                    dialogModel: guide
                                }
                            }
                        }
                        Note { iconName: "wifi"; text: Copy.text("lan_share_same_network") }
                        Note { iconName: "shield"; text: Copy.text("lan_share_firewall") }
                        Note { iconName: "sync"; text: Copy.text("lan_share_address_change") }
                    }
                }
            }

            AppButton {
                id: done
                objectName: "lan-sharing-guide-done"
                Layout.alignment: Qt.AlignRight
                Layout.margins: Theme.space.wide
                Layout.topMargin: Theme.space.large
                kind: AppButton.Filled
                text: Copy.text("lan_share_done")
                onClicked: dialog.destroy()
            }
        }
    }

    // One endpoint: the label, the URL to select, and the copy button with its copied mark.
    component EndpointRow: Item {
        id: row
        required property string label
        required property string url
        required property LanSharingDialogModel dialogModel
        readonly property bool copied: row.dialogModel.copiedEndpoint === label
        objectName: "lan-endpoint-" + label
        implicitHeight: Math.max(texts.implicitHeight, copy.implicitHeight) + 2 * Theme.space.medium

        Column {
            id: texts
            anchors.left: parent.left
            anchors.leftMargin: Theme.space.large
            anchors.right: copy.left
            anchors.rightMargin: Theme.space.compact
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.space.hairline
            Text {
                text: row.label
                color: Theme.textSecondary
                font.pixelSize: Theme.type.caption
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "lan-endpoint-url-" + row.label
                width: parent.width
                text: row.url
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.textPrimary
                selectionColor: Theme.brand
                selectedTextColor: Theme.onBrand
                font.family: "Noto Sans Mono CJK SC"
                font.pixelSize: Theme.type.body
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        AbstractButton {
            id: copy
            objectName: "copy-lan-" + row.label
            readonly property color tint: row.copied ? Theme.positive : Theme.brand
            anchors.right: parent.right
            anchors.rightMargin: Theme.space.compact
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: Theme.control.row
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            leftPadding: Theme.space.medium
            rightPadding: Theme.space.medium
            text: Copy.text(row.copied ? "lan_share_copied" : "lan_share_copy")
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: text
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: row.dialogModel.copy(row.label)
            background: Rectangle {
                radius: Theme.radius.control
                color: copy.down || copy.hovered ? Theme.tinted(copy.tint, Theme.tints.hover) : "transparent"
                border.width: copy.visualFocus ? Theme.stroke.focus : 0
                border.color: Theme.brandStrong
            }
            contentItem: Row {
                spacing: Theme.space.small
                Icon {
                    objectName: row.copied ? "copied-mark-" + row.label : ""
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.copied ? "check" : "content_copy"
                    size: Theme.icon.small
                    color: copy.tint
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: copy.text
                    color: copy.tint
                    font.pixelSize: Theme.type.small
                    font.weight: Font.DemiBold
                }
            }
        }
    }

    component Note: Row {
        id: note
        required property string iconName
        required property string text
        width: parent ? parent.width : 0
        spacing: Theme.space.snug
        Icon {
            name: note.iconName
            size: Theme.icon.control
            color: Theme.textTertiary
        }
        Text {
            width: note.width - Theme.icon.control - Theme.space.snug
            text: note.text
            color: Theme.textSecondary
            font.pixelSize: Theme.type.small
            wrapMode: Text.Wrap
        }
    }
}
