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
        readonly property rect disc: HomeRules.backdropDisc(false, parent.width, parent.height)
        x: disc.x
        y: disc.y
        width: disc.width
        height: width
        radius: width / 2
        color: Theme.brand
        opacity: Theme.tints.glow
    }
    Rectangle {
        readonly property rect disc: HomeRules.backdropDisc(true, parent.width, parent.height)
        x: disc.x
        y: disc.y
        width: disc.width
        height: width
        radius: width / 2
        color: Theme.limit
        opacity: Theme.tints.glowSoft
    }
}
