pragma ComponentBehavior: Bound
import QtQuick
import Brimlo.Route
import QtQuick.Controls
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The route selection: entry and landing grids with live figures, the issue of the last apply,
// and the bottom bar with its hint, cancel and apply. As a full page (pushed over the home page)
// or as the content of the dialog. Leaving is refused while busy; `done` asks to close it.
FocusScope {
    id: routeSheet
    objectName: "route-selector-page"
    required property ScreenContext context
    required property bool fullPage
    // Rounds the sheet's background inside a dialog card.
    property real cornerRadius: 0
    signal done()

    readonly property bool television: context.televisionMode
    readonly property int gap: RouteRules.gridGap(fullPage)
    readonly property real gridWidth: list.width - 2 * sidePadding
    readonly property real sidePadding: RouteRules.dividerInset(fullPage)
    readonly property int entryColumns: RouteRules.entryColumns(gridWidth, Theme.textScale, fullPage)
    readonly property int landingColumns: RouteRules.landingColumns(gridWidth, Theme.textScale, fullPage, television)
    focus: true
    implicitHeight: column.implicitHeight

    RouteSheetViewModel {
        id: routeModel
        context: routeSheet.context
        onFinished: routeSheet.done()
    }

    // Escape and the system back key leave the sheet, except while busy.
    Keys.onEscapePressed: event => { routeModel.close(); event.accepted = true }
    Keys.onBackPressed: event => { routeModel.close(); event.accepted = true }

    // Remote-control focus: items register under their element keys.
    FocusRegistry {
        id: focusItems
    }
    function register(item) { focusItems.add(item) }
    function unregister(item) { focusItems.remove(item) }
    function moveFocus(fromKey, direction) {
        return focusItems.focus(routeModel.focusTarget(fromKey, direction, routeSheet.entryColumns))
    }
    // The first focus waits for the tiles of the first frame.
    Component.onCompleted: if (television) initialFocusTimer.start()
    Timer {
        id: initialFocusTimer
        interval: 0
        onTriggered: focusItems.focus(routeModel.initialFocus(routeSheet.entryColumns))
    }

    Rectangle {
        anchors.fill: parent
        radius: routeSheet.cornerRadius
        color: Theme.background
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0

        // Title bar.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.iconButtonSize + 2 * Theme.space.compact
            Text {
                anchors.left: parent.left
                anchors.leftMargin: routeSheet.sidePadding
                anchors.verticalCenter: parent.verticalCenter
                text: Copy.text("route_select_title")
                color: Theme.textPrimary
                font.pixelSize: Theme.type.title
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ToolButton {
                id: closeButton
                objectName: "route-close"
                anchors.right: parent.right
                anchors.rightMargin: Theme.space.compact
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: Theme.iconButtonSize
                implicitHeight: Theme.iconButtonSize
                enabled: !routeModel.busy
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: Copy.text("common_close")
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: Copy.text("common_close")
                ToolTip.delay: Theme.feedback.toolTipDelay
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Keys.onDownPressed: event => { event.accepted = routeSheet.television && routeSheet.moveFocus(objectName, "down") }
                Component.onCompleted: routeSheet.register(this)
                onClicked: routeModel.close()
                contentItem: Icon {
                    name: "close"
                    size: Theme.icon.tile
                    color: closeButton.enabled ? Theme.textSecondary : Theme.textTertiary
                }
                background: Rectangle {
                    radius: width / 2
                    color: closeButton.hovered ? Theme.tinted(Theme.brand, Theme.tints.hover) : "transparent"
                    border.width: closeButton.visualFocus ? Theme.stroke.focus : 0
                    border.color: Theme.brandStrong
                }
            }
        }

        // A thin strip that shows progress while busy.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.control.progressStrip
            ProgressBar {
                objectName: "route-selector-progress"
                anchors.fill: parent
                visible: routeModel.busy
                indeterminate: visible && !Theme.reducedMotion
                value: 1
                background: Item {}
                contentItem: Rectangle {
                    color: Theme.brand
                    opacity: Theme.opacity.muted
                }
            }
        }

        IssueBanner {
            objectName: "connection-error"
            Layout.fillWidth: true
            Layout.leftMargin: routeSheet.sidePadding
            Layout.rightMargin: routeSheet.sidePadding
            Layout.topMargin: routeModel.hasIssue ? Theme.space.compact : 0
            issue: routeModel.issue
            hasRetry: routeModel.issueRetryable
            hasClose: routeModel.issueClosable
            onRetry: routeModel.apply()
            onClose: routeModel.closeIssue()
        }

        Flickable {
            id: list
            objectName: "route-selector-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: sections.implicitHeight + Theme.space.compact + Theme.space.page
            contentWidth: width
            contentHeight: sections.implicitHeight + Theme.space.compact + Theme.space.page
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: sections
                y: Theme.space.compact
                x: routeSheet.sidePadding
                width: routeSheet.gridWidth
                spacing: 0

                SectionTitle { iconName: "hub"; text: Copy.text("entry_node_title") }
                EmptyRow {
                    visible: routeModel.entryTiles.count === 0
                    text: Copy.text("entry_node_empty")
                }
                Grid {
                    objectName: "route-entry-node-grid"
                    visible: routeModel.entryTiles.count > 0
                    columns: routeSheet.entryColumns
                    columnSpacing: routeSheet.gap
                    rowSpacing: RouteRules.rowGap()
                    Repeater {
                        model: routeModel.entryTiles
                        EntryTile {
                            sheet: routeSheet
                            width: RouteRules.tileWidth(routeSheet.gridWidth, routeSheet.entryColumns, routeSheet.gap)
                            height: RouteRules.entryTileHeight(Theme.textScale)
                            onChosen: name => routeModel.selectEntry(name)
                        }
                    }
                }

                Item { width: 1; height: Theme.space.wide }
                Rectangle {
                    x: RouteRules.dividerInset(routeSheet.fullPage) - routeSheet.sidePadding
                    width: routeSheet.gridWidth - 2 * x
                    height: 1
                    color: Theme.outline
                }
                Item { width: 1; height: Theme.space.compact }

                SectionTitle { iconName: "public"; text: Copy.text("landing_node_title") }
                EmptyRow {
                    visible: routeModel.landingTiles.count === 0
                    text: Copy.text("landing_node_empty")
                }
                Grid {
                    objectName: "route-landing-node-grid"
                    visible: routeModel.landingTiles.count > 0
                    columns: routeSheet.landingColumns
                    columnSpacing: routeSheet.gap
                    rowSpacing: RouteRules.rowGap()
                    Repeater {
                        model: routeModel.landingTiles
                        LandingTile {
                            sheet: routeSheet
                            width: RouteRules.tileWidth(routeSheet.gridWidth, routeSheet.landingColumns, routeSheet.gap)
                            height: RouteRules.landingTileHeight(Theme.textScale)
                            onChosen: slug => routeModel.selectLanding(slug)
                        }
                    }
                }
                Item { width: 1; height: Theme.space.page }
            }
        }

        // Bottom bar.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.outline
        }
        Item {
            id: bottomBar
            readonly property bool compact: RouteRules.bottomBarCompact(width, Theme.textScale)
            Layout.fillWidth: true
            Layout.preferredHeight: bar.implicitHeight + Theme.space.medium + Theme.space.large
            GridLayout {
                id: bar
                anchors.fill: parent
                anchors.leftMargin: Theme.space.wide
                anchors.rightMargin: Theme.space.wide
                anchors.topMargin: Theme.space.medium
                anchors.bottomMargin: Theme.space.large
                columns: bottomBar.compact ? 2 : 3
                columnSpacing: Theme.space.compact
                rowSpacing: Theme.space.compact
                Row {
                    objectName: "route-hint"
                    Layout.fillWidth: true
                    Layout.columnSpan: bottomBar.compact ? 2 : 1
                    spacing: Theme.space.small
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: routeModel.hintIcon.length > 0
                        name: routeModel.hintIcon.length > 0 ? routeModel.hintIcon : "info"
                        size: Theme.icon.control
                        color: Theme[routeModel.hintRole]
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: routeModel.hintText
                        color: Theme[routeModel.hintRole]
                        font.pixelSize: Theme.type.small
                    }
                }
                AppButton {
                    id: cancelButton
                    objectName: "route-cancel"
                    Layout.fillWidth: bottomBar.compact
                    Layout.preferredWidth: bottomBar.compact ? 1 : implicitWidth
                    kind: AppButton.Outlined
                    text: Copy.text("common_cancel")
                    enabled: !routeModel.busy
                    onClicked: routeModel.close()
                    Keys.onUpPressed: event => { event.accepted = routeSheet.television && routeSheet.moveFocus(objectName, "up") }
                    Keys.onRightPressed: event => { event.accepted = routeSheet.television && routeSheet.moveFocus(objectName, "right") }
                    Component.onCompleted: routeSheet.register(this)
                }
                AppButton {
                    id: applyButton
                    objectName: "route-apply"
                    Layout.fillWidth: bottomBar.compact
                    Layout.preferredWidth: bottomBar.compact ? 1 : implicitWidth
                    kind: AppButton.Filled
                    iconName: "check"
                    busy: routeModel.busy
                    text: Copy.text("route_apply")
                    enabled: routeModel.canApply
                    onClicked: routeModel.apply()
                    Keys.onUpPressed: event => { event.accepted = routeSheet.television && routeSheet.moveFocus(objectName, "up") }
                    Keys.onLeftPressed: event => { event.accepted = routeSheet.television && routeSheet.moveFocus(objectName, "left") }
                    Component.onCompleted: routeSheet.register(this)
                }
            }
        }
    }

    component SectionTitle: Row {
        property string iconName
        property string text
        height: Theme.control.row
        spacing: Theme.space.compact
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: parent.iconName
            size: Theme.icon.medium
            color: Theme.brand
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            color: Theme.textPrimary
            font.pixelSize: Theme.type.bodyLarge
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    component EmptyRow: Row {
        property string text
        spacing: Theme.space.medium
        height: visible ? Theme.control.emptyRow : 0
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.control.badge
            height: Theme.control.badge
            radius: Theme.radius.field
            color: Theme.surfaceRaised
            Icon {
                anchors.centerIn: parent
                name: "travel_explore"
                size: Theme.icon.tile
                color: Theme.textTertiary
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            color: Theme.textSecondary
            font.pixelSize: Theme.type.body
        }
    }
}
