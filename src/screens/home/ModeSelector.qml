pragma ComponentBehavior: Bound
import QtQuick
import QtQml.Models
import Brimlo.Home
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components

// A drop-down field as wide as its slot: the title above, the current option with its icon,
// and an arrow that turns into a small spinner while the change runs. It always shows the
// value it is given; choosing hands the option's value on.
Column {
    id: selector
    required property string title
    required property var options
    required property int currentIndex
    property bool busy: false
    property string progressKey: ""
    signal chosen(string value)
    spacing: Theme.space.small

    Text {
        text: selector.title
        color: Theme.textSecondary
        font.pixelSize: Theme.type.small
    }

    ComboBox {
        id: box
        objectName: selector.objectName + "-field"
        width: selector.width
        implicitHeight: Theme.televisionMode ? Theme.control.buttonTelevision : Theme.control.field
        enabled: selector.enabled
        model: selector.options
        textRole: "label"
        valueRole: "value"
        // The field shows the state's value, never its own pick: a pick writes currentIndex
        // itself, and this binding takes it back whenever the state moves (to the pick at once,
        // back again if the runtime refuses it).
        Binding on currentIndex { value: selector.currentIndex }
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.ComboBox
        Accessible.name: selector.title
        Accessible.description: displayText
        Keys.onReturnPressed: popup.open()
        Keys.onEnterPressed: popup.open()
        onActivated: index => selector.chosen(selector.options[index].value)

        background: Rectangle {
            radius: Theme.radius.field
            color: Theme.surface
            border.width: box.visualFocus ? Theme.stroke.focus : Theme.stroke.hairline
            border.color: box.visualFocus ? Theme.brandStrong : Theme.outline
            opacity: box.enabled ? 1 : Theme.opacity.disabled
        }
        contentItem: Row {
            leftPadding: Theme.space.medium
            spacing: Theme.space.compact
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: box.currentIndex >= 0 ? selector.options[box.currentIndex].icon : "public"
                size: Theme.icon.control
                color: box.enabled ? Theme.brand : Theme.textTertiary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: box.displayText
                color: box.enabled ? Theme.textPrimary : Theme.textTertiary
                font.pixelSize: Theme.type.body
            }
        }
        indicator: Item {
            x: box.width - width - Theme.space.snug
            y: (box.height - height) / 2
            width: Theme.icon.standard
            height: Theme.icon.standard
            Icon {
                anchors.centerIn: parent
                visible: !selector.busy
                name: "arrow_drop_down"
                size: Theme.icon.standard
                color: box.enabled ? Theme.textSecondary : Theme.textTertiary
            }
            Spinner {
                objectName: selector.progressKey
                anchors.centerIn: parent
                width: Theme.control.smallSpinner
                height: Theme.control.smallSpinner
                visible: selector.busy
                running: visible
            }
        }
        delegate: ItemDelegate {
            id: option
            required property var modelData
            required property int index
            objectName: selector.objectName + "-option-" + option.modelData.value
            width: box.width
            highlighted: box.highlightedIndex === option.index
            Accessible.name: option.modelData.label
            contentItem: Row {
                spacing: Theme.space.compact
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: option.modelData.icon
                    size: Theme.icon.control
                    color: option.index === box.currentIndex ? Theme.brand : Theme.textSecondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: option.modelData.label
                    color: Theme.textPrimary
                    font.pixelSize: Theme.type.body
                    font.weight: option.index === box.currentIndex ? Font.DemiBold : Font.Normal
                }
            }
            background: Rectangle {
                color: option.highlighted ? Theme.tinted(Theme.brand, Theme.tints.hover) : "transparent"
            }
        }
        popup: Popup {
            y: box.height + Theme.space.tiny
            width: box.width
            padding: Theme.space.tiny
            implicitHeight: contentItem.implicitHeight + Theme.space.compact
            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                // The combo box hands its delegates over; only while the list is open.
                model: box.popup.visible ? box.delegateModel : null // qmllint disable type
                currentIndex: box.highlightedIndex
            }
            background: Rectangle {
                radius: Theme.radius.field
                color: Theme.surfaceRaised
                border.width: Theme.stroke.hairline
                border.color: Theme.outline
            }
        }
    }
}
