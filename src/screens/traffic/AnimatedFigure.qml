import QtQuick
import Brimlo.Traffic
import Brimlo.Look

// A number shown through a format ("bytes" or "bitRate"). When the number changes the text
// counts from the old value to the new one, every step formatted, on one line.
Text {
    id: figure
    required property real value
    property string format: "bytes"
    property real shown: value
    text: TrafficRules.format(format, shown)
    maximumLineCount: 1
    elide: Text.ElideRight
    Behavior on shown {
        NumberAnimation {
            duration: Theme.reducedMotion ? 0 : 600
            // The emphasized ease-in-out: a quick start that settles slowly.
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.05, 0, 0.133333, 0.06, 0.166666, 0.4, 0.208333, 0.82, 0.25, 1, 1, 1]
        }
    }
}
