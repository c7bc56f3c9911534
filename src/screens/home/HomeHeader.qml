import QtQuick
import Brimlo.Home
import Brimlo.Look
import Brimlo.Components

// The wordmark with the appearance menu at the far end.
Item {
    implicitHeight: Math.max(mark.height, themeToggle.implicitHeight)
    Wordmark {
        id: mark
        objectName: "home-wordmark"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        size: Theme.icon.wordmark
    }
    ThemeModeToggle {
        id: themeToggle
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
