import QtQuick
import Brimlo.Components
import QtQuick.Controls
import Brimlo.Look

// A push button in one of three kinds, with an optional leading icon that becomes a spinner
// while busy. Space, Enter and Return activate it.
Button {
    id: button
    enum Kind { Filled, Outlined, Plain }
    property int kind: AppButton.Filled
    property string iconName: ""
    property bool busy: false
    // A text laid under the label so the button keeps the width of the wider of the two.
    property string widestText: ""

    readonly property color tint: kind === AppButton.Filled ? Theme.onBrand : Theme.brand
    implicitHeight: Theme.televisionMode ? Theme.control.buttonTelevision : Theme.control.button
    leftPadding: kind === AppButton.Plain ? Theme.space.medium : Theme.space.wide
    rightPadding: leftPadding
    font.pixelSize: Theme.type.body
    font.weight: Font.DemiBold
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    background: Rectangle {
        radius: Theme.radius.field
        color: button.kind === AppButton.Filled
               ? (button.enabled ? (button.down ? Theme.brandStrong : Theme.brand)
                                 : Theme.tinted(Theme.textTertiary, Theme.tints.track))
               : (button.down || button.hovered
                  ? Theme.tinted(Theme.brand, Theme.tints.hover) : "transparent")
        border.width: button.kind === AppButton.Outlined ? Theme.stroke.hairline : (button.visualFocus ? Theme.stroke.focus : 0)
        border.color: button.visualFocus ? Theme.brandStrong : Theme.outline
    }

    contentItem: Item {
        // No ids under a deferred property: the first child is the row.
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: Theme.space.compact
            BusyIcon {
                visible: button.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                iconName: button.iconName.length > 0 ? button.iconName : "refresh"
                busy: button.busy
                size: Theme.icon.control
                spinnerSize: Theme.control.smallSpinner
                color: button.enabled ? button.tint : Theme.textTertiary
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                // The widest text (hidden) first, the label second.
                implicitWidth: Math.max(children[0].implicitWidth, children[1].implicitWidth)
                implicitHeight: children[1].implicitHeight
                Text {
                    visible: false
                    text: button.widestText
                    font: button.font
                }
                Text {
                    anchors.centerIn: parent
                    text: button.text
                    font: button.font
                    color: button.enabled ? button.tint : Theme.textTertiary
                }
            }
        }
    }
}
