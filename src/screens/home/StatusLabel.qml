import QtQuick
import Brimlo.Home
import Brimlo.Look
import Brimlo.Components

// The connection status in heavy type with the detail line under it. A new status slides up
// into place while it fades in; screen readers hear each change, wherever the focus is.
Column {
    id: label
    objectName: "connection-status"
    required property HomeViewModel home
    spacing: Theme.space.tiny
    Accessible.role: Accessible.StatusBar
    Accessible.name: home.statusText

    Text {
        id: status
        objectName: label.home.statusKey
        width: parent.width
        text: label.home.statusText
        color: Theme[label.home.statusRole]
        font.pixelSize: Theme.type.display
        font.weight: Font.ExtraBold
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Accessible.ignored: true
        transform: Translate { id: slide }
        onTextChanged: if (Theme.quickFade > 0) change.restart()
        LiveRegion {
            objectName: "connection-status-announcement"
            text: label.home.statusText
            Accessible.role: Accessible.Notification
            Accessible.name: text
        }
        ParallelAnimation {
            id: change
            NumberAnimation { target: status; property: "opacity"; from: 0; to: 1; duration: Theme.quickFade }
            NumberAnimation {
                target: slide
                property: "y"
                from: Theme.feedback.statusSlide
                to: 0
                duration: Theme.quickFade
                easing.type: Easing.OutCubic
            }
        }
    }
    Text {
        objectName: "connection-status-detail"
        width: parent.width
        height: Math.max(implicitHeight, fontMetrics.height)
        text: label.home.detailText
        color: Theme.textSecondary
        font.pixelSize: Theme.type.body
        // Monospaced digits, so the counting time does not shift sideways.
        font.family: "Noto Sans Mono CJK SC"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        FontMetrics {
            id: fontMetrics
            font.pixelSize: Theme.type.body
            font.family: "Noto Sans Mono CJK SC"
        }
    }
}
