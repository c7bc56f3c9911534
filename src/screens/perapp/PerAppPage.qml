pragma ComponentBehavior: Bound
import QtQuick
import Brimlo.PerApp
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The per-application rules editor, a full page: the title bar with done, the save progress,
// the page's issue, the mode grid and, for the two list modes, the search, the system
// components chip and the list of installed applications. Escape and back leave unless the
// client is busy; leaving without done discards the edits.
FocusScope {
    id: page
    objectName: "android-proxy-page"
    required property ScreenContext context
    readonly property bool listMode: editor.listMode
    signal leave()

    PerAppPageModel {
        id: editor
        context: page.context
        onCloseRequested: page.leave()
    }

    function tryLeave() {
        if (editor.canLeave())
            page.leave()
    }

    StackView.onActivated: forceActiveFocus()
    Keys.onEscapePressed: tryLeave()
    Keys.onBackPressed: tryLeave()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.space.compact
            Layout.rightMargin: Theme.space.large
            Layout.topMargin: Theme.space.compact
            Layout.bottomMargin: Theme.space.compact
            spacing: Theme.space.compact
            ToolButton {
                objectName: "android-proxy-back"
                enabled: !editor.busy
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: Copy.text("common_close")
                Keys.onReturnPressed: if (enabled) clicked()
                Keys.onEnterPressed: if (enabled) clicked()
                onClicked: page.tryLeave()
                contentItem: Icon {
                    name: "arrow_back"
                    size: Theme.icon.tile
                    color: Theme.textPrimary
                }
            }
            Text {
                Layout.fillWidth: true
                text: Copy.text("android_proxy_title")
                color: Theme.textPrimary
                font.pixelSize: Theme.type.heading
                font.weight: Font.Bold
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            AbstractButton {
                id: done
                objectName: "android-proxy-done"
                enabled: editor.doneEnabled
                implicitHeight: Theme.control.button
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                leftPadding: Theme.space.wide
                rightPadding: Theme.space.wide
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: Copy.text(editor.applying ? "android_proxy_saving" : "android_proxy_done")
                Keys.onReturnPressed: if (enabled) clicked()
                Keys.onEnterPressed: if (enabled) clicked()
                onClicked: editor.done()
                background: Rectangle {
                    radius: Theme.radius.field
                    color: done.enabled || editor.applying
                           ? (done.down ? Theme.brandStrong : Theme.brand)
                           : Theme.tinted(Theme.textTertiary, Theme.tints.track)
                    border.width: done.visualFocus ? Theme.stroke.focus : 0
                    border.color: Theme.brandStrong
                }
                // The label stays in place, unseen, while saving, so the button keeps its width.
                contentItem: Text {
                    text: Copy.text("android_proxy_done")
                    color: editor.applying ? "transparent" : done.enabled ? Theme.onBrand : Theme.textTertiary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.type.body
                    font.weight: Font.DemiBold
                    Spinner {
                        anchors.centerIn: parent
                        visible: editor.applying
                        running: visible
                        width: Theme.icon.control
                        height: Theme.icon.control
                        color: Theme.onBrand
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.control.loadBar
            ProgressBar {
                objectName: "android-proxy-save-progress"
                anchors.fill: parent
                visible: editor.applying
                indeterminate: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: Theme.space.large
            Layout.rightMargin: Theme.space.large
            Layout.topMargin: Theme.space.compact
            spacing: Theme.space.medium

            IssueBanner {
                objectName: "android-proxy-error"
                Layout.fillWidth: true
                issue: editor.issue
                hasClose: editor.issueIsLocal
                hasRetry: !editor.busy
                onRetry: editor.retryIssue()
                onClose: editor.closeIssue()
            }

            Flickable {
                id: modeScroll
                objectName: "android-proxy-mode-grid"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(modeGrid.implicitHeight, page.height / 2)
                contentWidth: width
                contentHeight: modeGrid.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}
                Grid {
                    id: modeGrid
                    readonly property bool inRow: ComponentRules.choiceCardsInRow(modeScroll.width, Theme.textScale)
                    width: modeScroll.width
                    readonly property int count: editor.modes.length
                    // In a row the cards share the width less the gaps between them.
                    readonly property real cardWidth: inRow ? (width - (count - 1) * spacing) / count : width
                    columns: inRow ? count : 1
                    spacing: Theme.space.compact
                    ModeOption {
                        width: modeGrid.cardWidth
                        choice: editor.modes[0]
                        pageModel: editor
                    }
                    ModeOption {
                        width: modeGrid.cardWidth
                        choice: editor.modes[1]
                        pageModel: editor
                    }
                    ModeOption {
                        width: modeGrid.cardWidth
                        choice: editor.modes[2]
                        pageModel: editor
                    }
                }
            }

            // The list modes: search, count and system chip, warning, applications.
            RowLayout {
                visible: page.listMode
                Layout.fillWidth: true
                spacing: Theme.space.compact
                TextField {
                    id: search
                    objectName: "per-app-search"
                    Layout.fillWidth: true
                    enabled: !editor.busy
                    text: editor.query
                    placeholderText: Copy.text("per_app_search")
                    leftPadding: Theme.space.generous
                    rightPadding: clear.visible ? Theme.control.field : Theme.space.medium
                    color: Theme.textPrimary
                    placeholderTextColor: Theme.textTertiary
                    font.pixelSize: Theme.type.body
                    Accessible.role: Accessible.EditableText
                    Accessible.name: Copy.text("per_app_search")
                    onTextEdited: editor.query = text
                    background: Rectangle {
                        implicitHeight: Theme.control.field
                        radius: Theme.radius.field
                        color: Theme.surface
                        border.width: search.activeFocus ? Theme.stroke.focus : Theme.stroke.hairline
                        border.color: search.activeFocus ? Theme.brandStrong : Theme.outline
                    }
                    Icon {
                        x: Theme.space.medium
                        anchors.verticalCenter: parent.verticalCenter
                        name: "search"
                        size: Theme.icon.medium
                        color: Theme.textTertiary
                    }
                    ToolButton {
                        id: clear
                        objectName: "per-app-search-clear"
                        anchors.right: parent.right
                        anchors.rightMargin: Theme.space.tiny
                        anchors.verticalCenter: parent.verticalCenter
                        visible: editor.query.length > 0
                        enabled: !editor.busy
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: Copy.text("common_clear")
                        Keys.onReturnPressed: if (enabled) clicked()
                        Keys.onEnterPressed: if (enabled) clicked()
                        onClicked: {
                            editor.query = ""
                            search.forceActiveFocus()
                        }
                        contentItem: Icon {
                            name: "close"
                            size: Theme.icon.control
                            color: Theme.textSecondary
                        }
                    }
                }
            }
            RowLayout {
                visible: page.listMode
                Layout.fillWidth: true
                spacing: Theme.space.compact
                Text {
                    objectName: "per-app-selected"
                    Layout.fillWidth: true
                    text: editor.selectedText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.type.small
                }
                AbstractButton {
                    id: systemChip
                    objectName: "per-app-system-toggle"
                    visible: editor.hasSystemApps
                    enabled: !editor.busy
                    implicitHeight: Theme.control.chip
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    leftPadding: Theme.space.medium
                    rightPadding: Theme.space.medium
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: Copy.text(editor.showSystemApps ? "per_app_hide_system_apps" : "per_app_show_system_apps")
                    Accessible.checked: editor.showSystemApps
                    Keys.onReturnPressed: if (enabled) clicked()
                    Keys.onEnterPressed: if (enabled) clicked()
                    onClicked: editor.toggleSystemApps()
                    background: Rectangle {
                        radius: Theme.radius.panel
                        color: editor.showSystemApps ? Theme.tinted(Theme.brand, Theme.tints.chip) : Theme.surface
                        border.width: systemChip.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
                        border.color: systemChip.visualFocus ? Theme.brandStrong : Theme.outline
                    }
                    contentItem: Row {
                        spacing: Theme.space.small
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: editor.showSystemApps ? "visibility" : "visibility_off"
                            size: Theme.icon.small
                            color: editor.showSystemApps ? Theme.brand : Theme.textSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Copy.text("per_app_system_apps")
                            color: editor.showSystemApps ? Theme.brand : Theme.textSecondary
                            font.pixelSize: Theme.type.small
                        }
                    }
                }
            }
            Text {
                objectName: "per-app-whitelist-empty"
                visible: page.listMode && editor.whitelistEmpty
                Layout.fillWidth: true
                text: Copy.text("per_app_whitelist_empty")
                color: Theme.warning
                font.pixelSize: Theme.type.small
                wrapMode: Text.Wrap
            }

            Item {
                visible: page.listMode
                Layout.fillWidth: true
                Layout.fillHeight: true

                ListView {
                    id: list
                    objectName: "per-app-list"
                    anchors.fill: parent
                    visible: editor.listShown
                    clip: true
                    model: editor.apps
                    spacing: Theme.space.hairline
                    boundsBehavior: Flickable.StopAtBounds
                    keyNavigationEnabled: true
                    ScrollBar.vertical: ScrollBar {}
                    delegate: AppRow {
                        width: list.width
                        pageModel: editor
                    }
                }

                Column {
                    objectName: "per-app-empty-" + editor.emptyState
                    visible: editor.emptyMessageShown
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.space.large
                    spacing: Theme.space.medium
                    Spinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: editor.loadingShown
                        running: visible
                    }
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: editor.systemAppsOffered
                        name: "filter_list"
                        size: Theme.icon.large
                        color: Theme.textTertiary
                    }
                    Text {
                        width: parent.width
                        text: editor.emptyMessage
                        color: Theme.textSecondary
                        font.pixelSize: Theme.type.body
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    AppButton {
                        objectName: "per-app-show-system-empty"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: editor.systemAppsOffered
                        kind: AppButton.Outlined
                        iconName: "visibility"
                        text: Copy.text("per_app_show_system_apps")
                        onClicked: editor.revealSystemApps()
                    }
                }
            }
            Item {
                visible: !page.listMode
                Layout.fillHeight: true
            }
        }
    }

    // A mode: icon, title and description; the current one is marked.
    component ModeOption: AbstractButton {
        id: option
        required property var choice
        required property PerAppPageModel pageModel
        readonly property bool current: pageModel.mode === choice.value
        objectName: choice.key
        enabled: !pageModel.busy
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        padding: Theme.space.medium
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Accessible.role: Accessible.RadioButton
        Accessible.name: choice.title
        Accessible.description: choice.description
        Accessible.checked: current
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        onClicked: pageModel.chooseMode(choice.value)
        background: Rectangle {
            radius: Theme.radius.card
            color: option.current ? Theme.tinted(Theme.brand, Theme.tints.selected) : Theme.surface
            border.width: option.current || option.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
            border.color: option.visualFocus ? Theme.brandStrong : option.current ? Theme.brand : Theme.outline
            opacity: option.enabled ? 1 : Theme.opacity.disabled
        }
        contentItem: RowLayout {
            spacing: Theme.space.snug
            Icon {
                Layout.alignment: Qt.AlignTop
                name: option.choice.icon
                size: Theme.icon.tile
                color: option.current ? Theme.brand : Theme.textSecondary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.space.hairline
                Text {
                    Layout.fillWidth: true
                    text: option.choice.title
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.body
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: option.choice.description
                    color: Theme.textSecondary
                    font.pixelSize: Theme.type.caption
                    wrapMode: Text.Wrap
                }
            }
            Icon {
                objectName: option.current ? "android-proxy-mode-current" : ""
                Layout.alignment: Qt.AlignTop
                name: option.current ? "radio_button_checked" : "radio_button_unchecked"
                size: Theme.icon.medium
                color: option.current ? Theme.brand : Theme.textTertiary
            }
        }
    }

    // An installed application: check box, icon, name and package name.
    component AppRow: AbstractButton {
        id: app
        required property string key
        required property string packageName
        required property string name
        required property bool selected
        required property var iconPng
        required property string initial
        property PerAppPageModel pageModel
        objectName: key
        enabled: !pageModel.busy
        implicitHeight: Theme.control.appRow
        leftPadding: Theme.space.compact
        rightPadding: Theme.space.compact
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Accessible.role: Accessible.CheckBox
        Accessible.name: name
        Accessible.description: packageName
        Accessible.checked: selected
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        onClicked: pageModel.toggleApp(packageName)
        background: Rectangle {
            radius: Theme.radius.field
            color: app.hovered || app.visualFocus ? Theme.tinted(Theme.brand, Theme.tints.faint) : "transparent"
            border.width: app.visualFocus ? Theme.stroke.focus : 0
            border.color: Theme.brandStrong
        }
        contentItem: RowLayout {
            spacing: Theme.space.medium
            Rectangle {
                objectName: app.key + "-check"
                Layout.preferredWidth: Theme.control.checkBox
                Layout.preferredHeight: Theme.control.checkBox
                radius: Theme.radius.small
                color: app.selected ? Theme.brand : "transparent"
                border.width: app.selected ? 0 : Theme.stroke.focus
                border.color: Theme.textTertiary
                Icon {
                    anchors.centerIn: parent
                    visible: app.selected
                    name: "check"
                    size: Theme.icon.small
                    color: Theme.onBrand
                }
            }
            AppBadge {
                Layout.preferredWidth: Theme.control.badge
                Layout.preferredHeight: Theme.control.badge
                key: app.key
                png: app.iconPng
                initial: app.initial
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.space.hairline
                Text {
                    Layout.fillWidth: true
                    text: app.name
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.body
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: app.packageName
                    color: Theme.textTertiary
                    font.pixelSize: Theme.type.caption
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
        }
    }

    // An application's icon, or while it has none that decodes, its first character.
    component AppBadge: Item {
        id: badge
        required property string key
        required property var png
        required property string initial
        AppIcon {
            id: appIcon
            objectName: badge.key + "-icon"
            anchors.fill: parent
            png: badge.png
            radius: Theme.radius.field
        }
        Rectangle {
            anchors.fill: parent
            visible: !appIcon.decoded
            radius: Theme.radius.field
            color: Theme.tinted(Theme.brand, Theme.tints.badge)
            Text {
                anchors.centerIn: parent
                text: badge.initial
                color: Theme.brand
                font.pixelSize: Theme.type.title
                font.weight: Font.Bold
            }
        }
    }
}
