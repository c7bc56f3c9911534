import QtQuick

// Comments may name "#FFFFFF" or Qt.rgba(0, 0, 0, 1) without failing the check.
Rectangle {
    color: "transparent" /* "#000" */
}
