import QtQuick
import QtQuick.Layouts
import Brimlo.Look
import Brimlo.Components

// The release notes under their heading, as selectable text; nothing when there are none.
ColumnLayout {
    id: notes
    required property string text
    visible: text.length > 0
    spacing: Theme.space.small
    Text {
        text: Copy.text("update_release_notes")
        color: Theme.textPrimary
        font.pixelSize: Theme.type.body
        font.weight: Font.DemiBold
    }
    TextEdit {
        objectName: "update-release-notes"
        Layout.fillWidth: true
        text: notes.text
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.textSecondary
        selectionColor: Theme.brand
        selectedTextColor: Theme.onBrand
        font.pixelSize: Theme.type.body
        textFormat: TextEdit.PlainText
        // TextEdit has no line height of its own; it comes from the block format.
        Component.onCompleted: TextLines.setLineHeight(textDocument, Theme.leading.notes)
        onTextChanged: TextLines.setLineHeight(textDocument, Theme.leading.notes)
    }
}
