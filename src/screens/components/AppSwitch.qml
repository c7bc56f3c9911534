import QtQuick
import QtQuick.Controls.Basic
import Brimlo.Look

// An on/off switch drawn in the theme's colours. The Basic style's own switch takes the
// system palette, which in the dark look drew a light track with a dark knob that read as "on".
// It shows the state it is given: a click asks (clicked) and never moves the switch by itself, so
// a refused change leaves nothing to put back.
Switch {
    id: control
    checkable: false

    padding: 0
    spacing: 0
    // The Basic switch counts the indicator inside its label's width; this one has no label.
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding

    indicator: Rectangle {
        objectName: "switch-track"
        implicitWidth: Theme.control.switchWidth
        implicitHeight: Theme.control.switchHeight
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        opacity: control.enabled ? 1 : Theme.opacity.disabledSwitch
        color: control.checked ? Theme.brand : Theme.surfaceRaised
        border.width: control.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
        border.color: control.visualFocus ? Theme.brandStrong
                                          : (control.checked ? Theme.brand : Theme.outline)

        Rectangle {
            objectName: "switch-knob"
            width: parent.height - 2 * Theme.control.switchInset
            height: width
            radius: width / 2
            y: Theme.control.switchInset
            x: control.checked ? parent.width - width - Theme.control.switchInset : Theme.control.switchInset
            color: control.checked ? Theme.onBrand : Theme.textTertiary
            scale: control.down ? Theme.feedback.pressedKnob : 1

            Behavior on x {
                NumberAnimation { duration: Theme.quickFade; easing.type: Easing.OutCubic }
            }
        }
    }

    contentItem: Item {}
}
