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
        UpdateRequiredPage { context: root.context; noticeInset: noticeBar.inset }
    }
    Component {
        id: homePage
        HomePage { context: root.context }
    }
    Component {
        id: accessPage
        AccessPage { context: root.context; noticeInset: noticeBar.inset }
    }

    // Pages by key; a key without a page of its own keeps the start-up look.
    readonly property var pages: ({ "boot": bootPage, "failure": failurePage, "update": updatePage,
                                    "access": accessPage, "home": homePage })
    function pageFor(key) {
        return root.pages[key] !== undefined ? root.pages[key] : bootPage
    }

    Item {
        // The switcher sits in the first layer, anchored at the top-start corner, clipped.
        anchors.fill: parent
        clip: true

        // Cross-fades from the page shown to the next. The incoming page lies on top and takes
        // every click and key from its first frame; the page fading out beneath gets none.
        FocusScope {
            id: switcher
            objectName: "root-pages"
            anchors.fill: parent
            focus: true
            // How long a page switch fades (0: at once).
            property int fadeDuration: Theme.pageFade
            property Item shown: null
            // The page on its way out, while it fades.
            property Item leaving: null
            readonly property bool busy: leaving !== null

            function show(component) {
                if (leaving)
                    leaving.destroy()
                leaving = null
                const outgoing = shown
                const fade = outgoing !== null && fadeDuration > 0
                shown = pageSlot.createObject(switcher, { page: component, opacity: fade ? 0 : 1 })
                shown.focus = true
                if (!outgoing)
                    return
                if (!fade) {
                    outgoing.destroy()
                    return
                }
                leaving = outgoing
                outgoing.fadeOut(fadeDuration)
                shown.fadeIn(fadeDuration)
            }
            Component.onCompleted: show(root.pageFor(root.pageKey))
        }
    }

    Component {
        id: pageSlot
        FocusScope {
            id: slot
            required property Component page
            anchors.fill: parent

            function fadeIn(duration) {
                fadeInAnimation.duration = duration
                fadeInAnimation.start()
            }
            function fadeOut(duration) {
                fadeOutAnimation.duration = duration
                fadeOutAnimation.start()
            }

            // Under the page: clicks on its empty places end here, not on the page beneath.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onWheel: (wheel) => wheel.accepted = true
            }
            Loader {
                anchors.fill: parent
                focus: true
                sourceComponent: slot.page
            }
            NumberAnimation {
                id: fadeInAnimation
                target: slot
                property: "opacity"
                to: 1
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1]
            }
            NumberAnimation {
                id: fadeOutAnimation
                target: slot
                property: "opacity"
                to: 0
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.55, 0.055, 0.675, 0.19, 1, 1]
                onFinished: {
                    if (switcher.leaving === slot)
                        switcher.leaving = null
                    slot.destroy()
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
        id: noticeBar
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
            switcher.show(root.pageFor(root.pageKey))
        }
    }
}
