import QtQuick
import Brimlo.Traffic
import Brimlo.Look

// A number shown through a format ("bytes" or "bitRate"). When the number changes the text
// counts from the old value to the new one, every step formatted, on one line.
Text {
    id: figure
    required property real value
    property string format: "bytes"
    text: count.text
    maximumLineCount: 1
    elide: Text.ElideRight

    CountingFigure {
        id: count
        format: figure.format
        duration: Theme.reducedMotion ? 0 : Theme.feedback.figureTween
        value: figure.value
    }
}
