pragma ComponentBehavior: Bound
import QtQuick
import Brimlo.Home
import QtQuick.Controls
import Brimlo.Look
import Brimlo.Components

// The appearance menu: the button shows the current mode's icon; the menu lists system,
// light and dark with a check mark on the current one.
ToolButton {
    id: toggle
    objectName: "theme-mode-toggle"
    readonly property string mode: Theme.controller ? Theme.controller.mode : "system"
    implicitWidth: Theme.iconButtonSize
    implicitHeight: Theme.iconButtonSize
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: Copy.text("theme_appearance")
    ToolTip.visible: hovered || visualFocus
    ToolTip.text: Copy.text("theme_appearance")
    ToolTip.delay: Theme.feedback.toolTipDelay
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: menu.open()

    contentItem: Item {
        // The old icon fades out while the new one fades in.
        Repeater {
            model: ["system", "light", "dark"]
            Icon {
                required property string modelData
                anchors.centerIn: parent
                name: HomeRules.themeModeIcon(modelData)
                size: Theme.icon.tile
                color: Theme.textSecondary
                opacity: toggle.mode === modelData ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
            }
        }
    }
    background: Rectangle {
        radius: width / 2
        color: toggle.hovered || toggle.down ? Theme.tinted(Theme.brand, Theme.tints.hover) : "transparent"
        border.width: toggle.visualFocus ? Theme.stroke.focus : 0
        border.color: Theme.brandStrong
    }

    Menu {
        id: menu
        objectName: "theme-mode-menu"
        y: toggle.height
        x: toggle.width - width
        width: Theme.control.themeMenu
        background: Rectangle {
            radius: Theme.radius.field
            color: Theme.surfaceRaised
            border.width: Theme.stroke.hairline
            border.color: Theme.outline
        }
        ThemeEntry { mode: "system"; label: Copy.text("theme_system"); currentMode: toggle.mode }
        ThemeEntry { mode: "light"; label: Copy.text("theme_light"); currentMode: toggle.mode }
        ThemeEntry { mode: "dark"; label: Copy.text("theme_dark"); currentMode: toggle.mode }
    }

    component ThemeEntry: MenuItem {
        id: entry
        required property string mode
        required property string label
        required property string currentMode
        readonly property bool current: entry.currentMode === entry.mode
        objectName: "theme-mode-option-" + mode
        text: label
        Accessible.name: label
        Accessible.checkable: true
        Accessible.checked: current
        // The controller ignores the mode already in use.
        onTriggered: if (Theme.controller) Theme.controller.setMode(mode)
        contentItem: Row {
            spacing: Theme.space.medium
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: HomeRules.themeModeIcon(entry.mode)
                size: Theme.icon.medium
                color: entry.current ? Theme.brand : Theme.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: menu.width - 2 * Theme.space.page - 2 * Theme.icon.medium - Theme.space.large
                text: entry.label
                color: Theme.textPrimary
                font.pixelSize: Theme.type.body
                font.weight: entry.current ? Font.Bold : Font.Normal
            }
            Icon {
                objectName: "theme-mode-selected-" + entry.mode
                anchors.verticalCenter: parent.verticalCenter
                visible: entry.current
                name: "check"
                size: Theme.icon.medium
                color: Theme.brand
            }
        }
        background: Rectangle {
            color: entry.highlighted ? Theme.tinted(Theme.brand, Theme.tints.hover) : "transparent"
        }
    }
}
