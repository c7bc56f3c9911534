import QtQuick

// The root page: one page per root gate, cross-faded when the page key changes.
Item {
    id: rootPage
    objectName: "root"
    readonly property string pageKey: root.pageKey

    Component {
        id: bootPage
        StartupPage { phaseText: root.startupText }
    }
    Component {
        id: failurePage
        FailurePage {
            title: root.issueTitle
            recovery: root.issueRecovery
            retryable: root.issueRetryable
            onRetry: root.retryStartup()
        }
    }

    // The pages that follow start-up are built by their own screens; until the gate moves on,
    // the start-up look stays in place.
    function pageFor(key) {
        return key === "failure" ? failurePage : bootPage
    }

    Loader {
        id: current
        anchors.fill: parent
        sourceComponent: rootPage.pageFor(rootPage.pageKey)
        opacity: 1
        // The first page is there from the first frame; later switches fade in.
        property bool shown: false
        Component.onCompleted: shown = true
        onSourceComponentChanged: if (shown) fadeIn.restart()
        NumberAnimation {
            id: fadeIn
            target: current
            property: "opacity"
            from: 0
            to: 1
            duration: 280
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1]
        }
    }
}
