import QtQuick
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components
import Brimlo.App
import Brimlo.Gates
import Brimlo.Home
// Pages and layouts are components made here and shown by stack views and loaders; they read
// this file's ids, which the linter cannot follow into them.
// qmllint disable unqualified

// The root page: one page per page key, cross-faded when the key changes and updated in place
// while it stays; the quit-failure overlay and the notice bar above every page.
FocusScope {
    id: root
    objectName: "root"
    required property RootViewModel gate
    required property ScreenContext context
    readonly property string pageKey: gate.pageKey

    Component {
        id: bootPage
        StartupPage { phaseText: root.gate.startupText }
    }
    Component {
        id: failurePage
        FailurePage {
            title: root.gate.issueTitle
            recovery: root.gate.issueRecovery
            retryable: root.gate.issueRetryable
            televisionMode: root.context.televisionMode
            onRetry: root.gate.retryStartup()
        }
    }

    Component {
        id: updatePage
        UpdateRequiredPage { context: root.context }
    }
    Component {
        id: homePage
        HomePage { context: root.context }
    }
    Component {
        id: accessPage
        AccessPage { context: root.context }
    }

    // Pages by key; a key without a page of its own keeps the start-up look.
    readonly property var pages: ({ "boot": bootPage, "failure": failurePage, "update": updatePage,
                                    "access": accessPage, "home": homePage })
    function pageFor(key) {
        return pages[key] !== undefined ? pages[key] : bootPage
    }

    Item {
        // The switcher sits in the first layer, anchored at the top-start corner, clipped.
        anchors.fill: parent
        clip: true

        StackView {
            id: stack
            objectName: "root-pages"
            anchors.fill: parent
            focus: true
            initialItem: root.pageFor(root.pageKey)
            replaceEnter: Transition {
                NumberAnimation {
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: Theme.pageFade
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1]
                }
            }
            replaceExit: Transition {
                NumberAnimation {
                    property: "opacity"
                    from: 1
                    to: 0
                    duration: Theme.pageFade
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0.55, 0.055, 0.675, 0.19, 1, 1]
                }
            }
        }
    }

    Loader {
        objectName: "quit-failure-layer"
        anchors.fill: parent
        active: root.gate.hasShutdownIssue
        sourceComponent: QuitFailureOverlay {
            issueTitle: root.gate.shutdownTitle
            issueRecovery: root.gate.shutdownRecovery
            televisionMode: root.context.televisionMode
            onContinueChosen: root.gate.dismissShutdownIssue()
            onRetryChosen: root.gate.retryQuit()
        }
    }

    NoticeBar {
        context: root.context
    }

    // Remote controls: arrows move the focus (not inside text fields), Select activates.
    Keys.enabled: context.televisionMode
    Keys.onPressed: (event) => {
        const item = Window.activeFocusItem
        if (!item)
            return
        const editing = item.cursorPosition !== undefined
        if (!editing && (event.key === Qt.Key_Down || event.key === Qt.Key_Right
                         || event.key === Qt.Key_Up || event.key === Qt.Key_Left)) {
            const forward = event.key === Qt.Key_Down || event.key === Qt.Key_Right
            const next = item.nextItemInFocusChain(forward)
            if (next)
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
            event.accepted = true
        } else if (event.key === Qt.Key_Select || event.key === Qt.Key_Enter || event.key === Qt.Key_Return) {
            if (typeof item.clicked === "function" && item.enabled) {
                item.clicked()
                event.accepted = true
            }
        }
    }

    Connections {
        target: root.gate
        function onPageKeyChanged() {
            stack.replace(null, root.pageFor(root.pageKey), {},
                          Theme.pageFade > 0 ? StackView.Transition : StackView.Immediate)
        }
    }
}
