import QtQuick
import Brimlo.Home
import Brimlo.Look
import Brimlo.Components

// The connection panel's decorative backdrop: two soft brand-tinted discs on the surface.
// Static: it never repaints on its own.
Item {
    clip: true
    Accessible.ignored: true
    Rectangle {
        width: parent.width * 0.9
        height: width
        radius: width / 2
        x: -width * 0.35
        y: -height * 0.45
        color: Theme.brand
        opacity: Theme.dark ? 0.07 : 0.05
    }
    Rectangle {
        width: parent.width * 0.7
        height: width
        radius: width / 2
        x: parent.width - width * 0.55
        y: parent.height - height * 0.5
        color: Theme.limit
        opacity: Theme.dark ? 0.06 : 0.04
    }
}
