import QtQuick
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components
import Brimlo.App

// The application window; its content is the root page.
ApplicationWindow {
    id: window
    objectName: "brimlo-window"
    required property RootViewModel gate
    required property ScreenContext context
    width: 960
    height: 600
    minimumWidth: 720
    minimumHeight: 480
    title: "Brimlo"
    color: Theme.background
    font.family: "Noto Sans CJK SC"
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

    Root {
        anchors.fill: parent
        focus: true
        gate: window.gate
        context: window.context
    }
}
