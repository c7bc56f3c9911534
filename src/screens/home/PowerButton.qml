pragma ComponentBehavior: Bound
import QtQuick
import Brimlo.Home
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components

// The round power button. Its disk carries the phase: plain surface when off, a tinted
// gradient while it changes, the brand gradient with a glow when on. While the phase changes,
// a ring turns around the route or broken-link icon (an hourglass, still, with reduced motion).
AbstractButton {
    id: button
    objectName: "connection-button"
    required property HomeViewModel home
    required property real diameter

    width: diameter
    height: diameter
    enabled: home.buttonEnabled
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: home.buttonAccessibleName
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    onClicked: home.activatePowerButton()

    readonly property bool transitioning: home.transitioning
    scale: pressed ? Theme.feedback.pressedPower : (hovered && enabled && !transitioning ? Theme.feedback.hoveredPower : 1)
    Behavior on scale { NumberAnimation { duration: Theme.quickFade; easing.type: Easing.OutCubic } }

    background: Item {
        // The glow of the connected disk: a few widening translucent rings.
        Repeater {
            model: Theme.control.haloRings
            Rectangle {
                required property int index
                anchors.centerIn: parent
                width: button.diameter + Theme.control.haloStep * (index + 1)
                height: width
                radius: width / 2
                color: "transparent"
                border.width: Theme.stroke.halo
                border.color: Theme.brand
                opacity: button.home.buttonOn && !button.transitioning ? Theme.opacity.halo - Theme.opacity.haloFade * index : 0
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            border.width: button.visualFocus ? Theme.stroke.ring : Theme.stroke.hairline
            border.color: button.visualFocus ? Theme.brandStrong
                                             : (button.home.buttonOn && !button.transitioning ? "transparent" : Theme.outline)
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: button.transitioning ? Qt.tint(Theme.surface, Theme.tinted(Theme.brand, Theme.tints.hover))
                           : button.home.buttonOn ? Theme.brand : Theme.surface
                }
                GradientStop {
                    position: 1
                    color: button.transitioning ? Qt.tint(Theme.surface, Theme.tinted(Theme.brand, Theme.tints.emphasis))
                           : button.home.buttonOn ? Theme.limit : Theme.surface
                }
            }
        }
    }

    readonly property color ink: home.buttonOn && !transitioning ? Theme.onBrand
                                 : (transitioning ? Theme.brand : (enabled ? Theme.textPrimary : Theme.textTertiary))

    contentItem: Item {
        Spinner {
            objectName: "connection-progress"
            anchors.centerIn: parent
            width: button.diameter - Theme.control.powerRingInset
            height: width
            strokeWidth: Theme.stroke.ring
            color: Theme.brand
            visible: button.transitioning && !Theme.reducedMotion
            running: visible
        }
        Column {
            anchors.centerIn: parent
            spacing: Theme.space.small
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Theme.icon.power
                height: Theme.icon.power
                Icon {
                    objectName: button.home.powerIconKey
                    anchors.centerIn: parent
                    visible: !button.transitioning
                    name: "power_settings_new"
                    size: Theme.icon.power
                    color: button.ink
                }
                Icon {
                    objectName: button.home.progressIconKey
                    anchors.centerIn: parent
                    visible: button.transitioning && !Theme.reducedMotion
                    name: button.home.progressIcon.length > 0 ? button.home.progressIcon : "route"
                    size: Theme.icon.progress
                    color: button.ink
                }
                Icon {
                    objectName: "connection-progress-static"
                    anchors.centerIn: parent
                    visible: button.transitioning && Theme.reducedMotion
                    name: "hourglass_empty"
                    size: Theme.icon.progress
                    color: button.ink
                }
            }
            Text {
                objectName: button.home.buttonLabelKey
                anchors.horizontalCenter: parent.horizontalCenter
                width: button.diameter - Theme.control.powerLabelInset
                text: button.home.buttonLabel
                color: button.ink
                font.pixelSize: Theme.type.bodyLarge
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
