import QtQuick
import Brimlo.Components
import Brimlo.Look

// The product name with its brand gradient.
WordmarkItem {
    startColor: Theme.brand
    endColor: Theme.wordmarkEnd
    Accessible.role: Accessible.StaticText
    Accessible.name: "Brimlo"
}
