import QtQuick
import Brimlo.Components
import QtQuick.Shapes
import Brimlo.Look

// A circular indeterminate spinner. It turns only while running and visible, and stands still
// (a plain arc) when the desktop asks for reduced motion.
Item {
    id: spinner
    property real strokeWidth: Theme.stroke.spinner
    property color color: Theme.brand
    property bool running: true
    implicitWidth: Theme.control.spinner
    implicitHeight: Theme.control.spinner

    Shape {
        id: arc
        anchors.fill: parent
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
            duration: Theme.feedback.spinnerTurn
            loops: Animation.Infinite
            running: spinner.running && spinner.visible && !Theme.reducedMotion
        }
    }
}
