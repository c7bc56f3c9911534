import QtQuick
import Brimlo.Look
import Brimlo.Components

// One glyph of the icon font, by name (see icon_font.cpp for the names).
Text {
    required property string name
    property real size: Theme.icon.standard
    text: IconFont.glyph(name)
    font.family: IconFont.family
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
