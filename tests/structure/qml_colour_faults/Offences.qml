import QtQuick

// Every way a colour can bypass the theme; the check must report this file.
Rectangle {
    color: "#222733"
    border.color: Qt.rgba(0.1, 0.2, 0.3, 0.5)
}
