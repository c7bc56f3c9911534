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
    readonly property real fontScale: Math.min(Theme.textScale, 2)
    readonly property bool listMode: editor.mode !== "global"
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
            Layout.leftMargin: 8
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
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
                    size: 22
                    color: Theme.textPrimary
                }
            }
            Text {
                Layout.fillWidth: true
                text: Copy.text("android_proxy_title")
                color: Theme.textPrimary
                font.pixelSize: 20 * page.fontScale
                font.weight: 700
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            AbstractButton {
                id: done
                objectName: "android-proxy-done"
                enabled: editor.doneEnabled
                implicitHeight: 40
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                leftPadding: 20
                rightPadding: 20
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: Copy.text(editor.applying ? "android_proxy_saving" : "android_proxy_done")
                Keys.onReturnPressed: if (enabled) clicked()
                Keys.onEnterPressed: if (enabled) clicked()
                onClicked: editor.done()
                background: Rectangle {
                    radius: 10
                    color: done.enabled || editor.applying
                           ? (done.down ? Theme.brandStrong : Theme.brand)
                           : Qt.rgba(Theme.textTertiary.r, Theme.textTertiary.g, Theme.textTertiary.b, 0.24)
                    border.width: done.visualFocus ? 2 : 0
                    border.color: Theme.brandStrong
                }
                // The label stays in place, unseen, while saving, so the button keeps its width.
                contentItem: Text {
                    text: Copy.text("android_proxy_done")
                    color: editor.applying ? "transparent" : done.enabled ? Theme.onBrand : Theme.textTertiary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 14 * page.fontScale
                    font.weight: Font.DemiBold
                    Spinner {
                        anchors.centerIn: parent
                        visible: editor.applying
                        running: visible
                        width: 18
                        height: 18
                        color: Theme.onBrand
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 3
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
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            spacing: 12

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
                    readonly property bool inRow: modeScroll.width >= 560 && Theme.textScale < 1.5
                    width: modeScroll.width
                    columns: inRow ? 3 : 1
                    spacing: 8
                    ModeOption {
                        width: modeGrid.inRow ? (modeGrid.width - 16) / 3 : modeGrid.width
                        choice: editor.modes[0]
                        pageModel: editor
                    }
                    ModeOption {
                        width: modeGrid.inRow ? (modeGrid.width - 16) / 3 : modeGrid.width
                        choice: editor.modes[1]
                        pageModel: editor
                    }
                    ModeOption {
                        width: modeGrid.inRow ? (modeGrid.width - 16) / 3 : modeGrid.width
                        choice: editor.modes[2]
                        pageModel: editor
                    }
                }
            }

            // The list modes: search, count and system chip, warning, applications.
            RowLayout {
                visible: page.listMode
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: search
                    objectName: "per-app-search"
                    Layout.fillWidth: true
                    enabled: !editor.busy
                    text: editor.query
                    placeholderText: Copy.text("per_app_search")
                    leftPadding: 40
                    rightPadding: clear.visible ? 44 : 12
                    color: Theme.textPrimary
                    placeholderTextColor: Theme.textTertiary
                    font.pixelSize: 14 * page.fontScale
                    Accessible.role: Accessible.EditableText
                    Accessible.name: Copy.text("per_app_search")
                    onTextEdited: editor.query = text
                    background: Rectangle {
                        implicitHeight: 44
                        radius: 10
                        color: Theme.surface
                        border.width: search.activeFocus ? 2 : 1
                        border.color: search.activeFocus ? Theme.brandStrong : Theme.outline
                    }
                    Icon {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "search"
                        size: 20
                        color: Theme.textTertiary
                    }
                    ToolButton {
                        id: clear
                        objectName: "per-app-search-clear"
                        anchors.right: parent.right
                        anchors.rightMargin: 4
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
                            size: 18
                            color: Theme.textSecondary
                        }
                    }
                }
            }
            RowLayout {
                visible: page.listMode
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "per-app-selected"
                    Layout.fillWidth: true
                    text: editor.selectedText
                    color: Theme.textSecondary
                    font.pixelSize: 13 * page.fontScale
                }
                AbstractButton {
                    id: systemChip
                    objectName: "per-app-system-toggle"
                    visible: editor.hasSystemApps
                    enabled: !editor.busy
                    implicitHeight: 32
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    leftPadding: 12
                    rightPadding: 12
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: Copy.text(editor.showSystemApps ? "per_app_hide_system_apps" : "per_app_show_system_apps")
                    Accessible.checked: editor.showSystemApps
                    Keys.onReturnPressed: if (enabled) clicked()
                    Keys.onEnterPressed: if (enabled) clicked()
                    onClicked: editor.toggleSystemApps()
                    background: Rectangle {
                        radius: 16
                        color: editor.showSystemApps ? Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.14) : Theme.surface
                        border.width: systemChip.visualFocus ? 2 : 1
                        border.color: systemChip.visualFocus ? Theme.brandStrong : Theme.outline
                    }
                    contentItem: Row {
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: editor.showSystemApps ? "visibility" : "visibility_off"
                            size: 16
                            color: editor.showSystemApps ? Theme.brand : Theme.textSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Copy.text("per_app_system_apps")
                            color: editor.showSystemApps ? Theme.brand : Theme.textSecondary
                            font.pixelSize: 13 * page.fontScale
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
                font.pixelSize: 13 * page.fontScale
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
                    visible: editor.emptyState === "none"
                    clip: true
                    model: editor.apps
                    spacing: 2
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
                    visible: editor.emptyState !== "none" && editor.emptyState !== "failed"
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 12
                    Spinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: editor.emptyState === "loading"
                        running: visible
                    }
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: editor.emptyState === "systemAppsHidden"
                        name: "filter_list"
                        size: 32
                        color: Theme.textTertiary
                    }
                    Text {
                        width: parent.width
                        text: {
                            switch (editor.emptyState) {
                            case "systemAppsHidden": return Copy.text("per_app_system_apps_hidden")
                            case "noMatch": return Copy.text("per_app_no_match")
                            case "loading": return Copy.text("per_app_loading")
                            case "empty": return Copy.text("per_app_empty")
                            }
                            return ""
                        }
                        color: Theme.textSecondary
                        font.pixelSize: 14 * page.fontScale
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    AppButton {
                        objectName: "per-app-show-system-empty"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: editor.emptyState === "systemAppsHidden"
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
        padding: 12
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
            radius: 12
            color: option.current ? Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.10) : Theme.surface
            border.width: option.current || option.visualFocus ? 2 : 1
            border.color: option.visualFocus ? Theme.brandStrong : option.current ? Theme.brand : Theme.outline
            opacity: option.enabled ? 1 : 0.6
        }
        contentItem: RowLayout {
            spacing: 10
            Icon {
                Layout.alignment: Qt.AlignTop
                name: option.choice.icon
                size: 22
                color: option.current ? Theme.brand : Theme.textSecondary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: option.choice.title
                    color: Theme.textPrimary
                    font.pixelSize: 14 * Math.min(Theme.textScale, 2)
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: option.choice.description
                    color: Theme.textSecondary
                    font.pixelSize: 12 * Math.min(Theme.textScale, 2)
                    wrapMode: Text.Wrap
                }
            }
            Icon {
                objectName: option.current ? "android-proxy-mode-current" : ""
                Layout.alignment: Qt.AlignTop
                name: option.current ? "radio_button_checked" : "radio_button_unchecked"
                size: 20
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
        implicitHeight: 60
        leftPadding: 8
        rightPadding: 8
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
            radius: 10
            color: app.hovered || app.visualFocus ? Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.06) : "transparent"
            border.width: app.visualFocus ? 2 : 0
            border.color: Theme.brandStrong
        }
        contentItem: RowLayout {
            spacing: 12
            Rectangle {
                objectName: app.key + "-check"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                radius: 4
                color: app.selected ? Theme.brand : "transparent"
                border.width: app.selected ? 0 : 2
                border.color: Theme.textTertiary
                Icon {
                    anchors.centerIn: parent
                    visible: app.selected
                    name: "check"
                    size: 16
                    color: Theme.onBrand
                }
            }
            AppBadge {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                key: app.key
                png: app.iconPng
                initial: app.initial
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: app.name
                    color: Theme.textPrimary
                    font.pixelSize: 14 * Math.min(Theme.textScale, 2)
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: app.packageName
                    color: Theme.textTertiary
                    font.pixelSize: 12 * Math.min(Theme.textScale, 2)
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
            radius: 10
        }
        Rectangle {
            anchors.fill: parent
            visible: !appIcon.decoded
            radius: 10
            color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.14)
            Text {
                anchors.centerIn: parent
                text: badge.initial
                color: Theme.brand
                font.pixelSize: 18
                font.weight: 700
            }
        }
    }
}
