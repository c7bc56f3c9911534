import QtQuick
import Brimlo.Components
import Brimlo.Look

// A white card (radius 16, padding 20) with text drawn as a QR code as wide as the card; while
// the text is empty, the placeholder (or nothing) centred.
Rectangle {
    id: panel
    required property string value
    required property string label
    property string placeholder: ""
    color: "white"
    radius: Theme.radius.panel
    implicitWidth: Theme.control.qrPanel
    implicitHeight: implicitWidth
    Accessible.role: Accessible.Graphic
    Accessible.name: label

    QrCodeItem {
        objectName: panel.objectName.length > 0 ? panel.objectName + "-code" : ""
        anchors.fill: parent
        anchors.margins: Theme.space.wide
        text: panel.value
        visible: panel.value.length > 0
    }
    Text {
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.space.wide
        visible: panel.value.length === 0
        text: panel.placeholder
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.onCodeCard
        font.pixelSize: Theme.type.body
    }
}
