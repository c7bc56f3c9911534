import QtQuick
import Brimlo.Home
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components
import Brimlo.Route
import Brimlo.PerApp
import Brimlo.Gates
// Pages and layouts are components made here and shown by stack views and loaders; they read
// this file's ids, which the linter cannot follow into them.
// qmllint disable unqualified

// The home page: the connection panel and the information column, side by side when the box
// is wide, else one scrolling column. The route selection opens over it: as a page pushed on
// the page's own navigator in the narrow layout, as a dialog in the wide one. Dialogs open in
// the page's dialog layer; the optional-update prompt lies over everything while it is shown.
FocusScope {
    id: page
    objectName: "home-page"
    required property ScreenContext context
    readonly property bool television: context.televisionMode
    readonly property var layout: HomeRules.layout(body.width, body.height, Theme.textScale, television)

    HomeViewModel {
        id: homeModel
        context: page.context
        topMost: navigator.depth === 1
        onNotice: (title, recovery) => page.context.showIssueNotice("connection-error", title, recovery,
                                                                      homeModel.noticeDurationMs)
        // Opened as a dialog in the wide layout, as a pushed page in the narrow one.
        onRouteSelectionRequested: {
            if (page.layout.wide)
                routeDialog.createObject(dialogLayer)
            else
                navigator.push(routePage)
        }
        onPerAppPageRequested: navigator.push(perAppPage)
    }
    ModeControlsViewModel {
        id: modesModel
        context: page.context
    }
    // The release on offer, and the version put off, for as long as the page lives.
    UpdateViewModel {
        id: updateModel
        context: page.context
    }

    function openRouteSelection() {
        homeModel.requestRouteSelection()
    }

    // The per-application rules editor, a full page in both layouts.
    function openPerAppPage() {
        homeModel.requestPerAppPage()
    }

    Component {
        id: perAppPage
        PerAppPage {
            context: page.context
            onLeave: navigator.pop()
        }
    }
    Component {
        id: routePage
        RouteSheet {
            context: page.context
            fullPage: true
            onDone: navigator.pop()
        }
    }
    Component {
        id: routeDialog
        RouteDialog {
            context: page.context
        }
    }

    Item {
        id: body
        anchors.fill: parent
        anchors.margins: page.television ? Theme.space.page : 0

        StackView {
            id: navigator
            objectName: "home-navigator"
            anchors.fill: parent
            focus: true
            initialItem: Item {
                id: layoutSlot
                Loader {
                    anchors.fill: parent
                    focus: true
                    sourceComponent: page.layout.wide ? wideLayout : narrowLayout
                }
            }
        }
    }

    Item {
        id: dialogLayer
        anchors.fill: parent
    }

    Loader {
        objectName: "update-available-layer"
        anchors.fill: body
        active: updateModel.promptShown
        sourceComponent: UpdateAvailablePrompt {
            context: page.context
            model: updateModel
        }
    }

    Component {
        id: narrowLayout
        Flickable {
            id: scroll
            objectName: "connection-home"
            contentWidth: width
            contentHeight: column.implicitHeight + column.topPadding + Theme.space.page
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: column
                readonly property real topPadding: HomeRules.narrowTopPadding(scroll.width)
                y: topPadding
                x: page.layout.horizontalPadding
                width: scroll.width - 2 * page.layout.horizontalPadding
                HomeHeader {
                    width: parent.width
                }
                Item { width: 1; height: Theme.space.compact }
                ConnectionPanel {
                    width: parent.width
                    home: homeModel
                    wide: false
                    layout: page.layout
                    television: page.television
                    onOpenRoute: page.openRouteSelection()
                }
                Item { width: 1; height: Theme.space.wide }
                InformationColumn {
                    width: parent.width
                    context: page.context
                    wide: false
                    compact: false
                    layout: page.layout
                    modes: modesModel
                    dialogHost: dialogLayer
                    onOpenPerApp: page.openPerAppPage()
                }
            }
        }
    }

    Component {
        id: wideLayout
        Row {
            objectName: page.television ? "television-connection-page" : "wide-connection-page"
            ConnectionPanel {
                width: HomeRules.widePanelWidth(parent.width)
                height: parent.height
                home: homeModel
                wide: true
                layout: page.layout
                television: page.television
                onOpenRoute: page.openRouteSelection()
            }
            Rectangle {
                width: 1
                height: parent.height
                color: Theme.outline
            }
            Flickable {
                id: infoScroll
                width: HomeRules.wideInformationWidth(parent.width)
                height: parent.height
                contentWidth: width
                contentHeight: Math.max(height, info.implicitHeight)
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}
                InformationColumn {
                    id: info
                    width: infoScroll.width
                    height: infoScroll.contentHeight
                    wide: true
                    context: page.context
                    compact: page.layout.compact
                    layout: page.layout
                    modes: modesModel
                    dialogHost: dialogLayer
                    onOpenPerApp: page.openPerAppPage()
                }
            }
        }
    }
}
