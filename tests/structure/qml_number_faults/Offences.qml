import QtQuick

// Each marked line holds one design value written as a number.
Item {
    z: 3
    width: 48                         // offence
    height: parent.height - 2 * 24    // offence (the 24; the 2 doubles)
    opacity: enabled ? 1 : 0.6        // offence
    property var pick: modes[2]
    property real half: width / 2
    property string label: "12 px"
    Text { maximumLineCount: 2; font.pixelSize: 14 } // offence
    /* width: 40 */
    NumberAnimation { to: 360; duration: 1000 }      // offence (the duration)
    Rectangle { radius: 8; border.width: 1 }         // offence
}
