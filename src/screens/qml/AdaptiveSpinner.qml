import QtQuick
import QtQuick.Shapes

// A circular indeterminate spinner drawn as a rotating arc.
Item {
    id: spinner
    property real strokeWidth: 2.4
    property color color: appearance.palette.brand
    property bool running: visible
    implicitWidth: 28
    implicitHeight: 28

    Shape {
        id: arc
        anchors.fill: parent
        antialiasing: true
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: spinner.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.width / 2
                centerY: spinner.height / 2
                radiusX: (spinner.width - spinner.strokeWidth) / 2
                radiusY: (spinner.height - spinner.strokeWidth) / 2
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running
        }
    }
}
