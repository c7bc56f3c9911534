import QtQuick
import Brimlo.Items

// The product name with its brand gradient.
WordmarkItem {
    id: wordmark
    startColor: appearance.palette.brand
    endColor: appearance.palette.wordmarkEnd
    Accessible.role: Accessible.StaticText
    Accessible.name: "Brimlo"
}
