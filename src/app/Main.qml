import QtQuick
import Brimlo.Look
import Brimlo.Components
import Brimlo.Gates
import Brimlo.App

// The application window. Its first frame shows the start-up page alone, built from plain
// Qt Quick; the root page with every control loads behind it and takes over once it is ready.
Window {
    id: window
    objectName: "brimlo-window"
    required property RootViewModel gate
    required property ScreenContext context
    width: Theme.measure.windowWidth
    height: Theme.measure.windowHeight
    minimumWidth: Theme.measure.windowMinimumWidth
    minimumHeight: Theme.measure.windowMinimumHeight
    title: "Brimlo"
    color: Theme.background
    palette.window: Theme.background
    palette.windowText: Theme.textPrimary
    palette.text: Theme.textPrimary
    palette.buttonText: Theme.textPrimary
    palette.base: Theme.surface
    palette.button: Theme.surfaceRaised
    palette.highlight: Theme.brand
    palette.highlightedText: Theme.onBrand
    palette.mid: Theme.outline
    palette.dark: Theme.outline
    palette.light: Theme.surface

    StartupPage {
        anchors.fill: parent
        visible: !rootLoader.ready
        phaseText: window.gate.startupText
    }

    // Set once the first frame is on screen: the root page's loading does not compete with it.
    property bool firstFrameShown: false

    Loader {
        id: rootLoader
        objectName: "root-loader"
        readonly property bool ready: status === Loader.Ready
        anchors.fill: parent
        focus: true
        asynchronous: true
    }
    onFirstFrameShownChanged: rootLoader.setSource(Qt.resolvedUrl("Root.qml"), { gate: window.gate, context: window.context })
}
