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
    scale: pressed ? 0.975 : (hovered && enabled && !transitioning ? 1.012 : 1)
    Behavior on scale { NumberAnimation { duration: Theme.quickFade; easing.type: Easing.OutCubic } }

    background: Item {
        // The glow of the connected disk: a few widening translucent rings.
        Repeater {
            model: 3
            Rectangle {
                required property int index
                anchors.centerIn: parent
                width: button.diameter + 12 * (index + 1)
                height: width
                radius: width / 2
                color: "transparent"
                border.width: 6
                border.color: Theme.brand
                opacity: button.home.buttonOn && !button.transitioning ? 0.10 - 0.03 * index : 0
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            border.width: button.visualFocus ? 3 : 1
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
            width: button.diameter - 16
            height: width
            strokeWidth: 3
            color: Theme.brand
            visible: button.transitioning && !Theme.reducedMotion
            running: visible
        }
        Column {
            anchors.centerIn: parent
            spacing: Theme.space.small
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 40
                Icon {
                    objectName: button.home.powerIconKey
                    anchors.centerIn: parent
                    visible: !button.transitioning
                    name: "power_settings_new"
                    size: 40
                    color: button.ink
                }
                Icon {
                    objectName: button.home.progressIconKey
                    anchors.centerIn: parent
                    visible: button.transitioning && !Theme.reducedMotion
                    name: button.home.progressIcon.length > 0 ? button.home.progressIcon : "route"
                    size: 38
                    color: button.ink
                }
                Icon {
                    objectName: "connection-progress-static"
                    anchors.centerIn: parent
                    visible: button.transitioning && Theme.reducedMotion
                    name: "hourglass_empty"
                    size: 38
                    color: button.ink
                }
            }
            Text {
                objectName: button.home.buttonLabelKey
                anchors.horizontalCenter: parent.horizontalCenter
                width: button.diameter - 32
                text: button.home.buttonLabel
                color: button.ink
                font.pixelSize: Theme.type.bodyLarge
                font.weight: 700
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
