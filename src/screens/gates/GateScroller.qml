import QtQuick

// The scrolling area of a gate page, whose actions sit at the end of its content. The page
// gives it `noticeInset` less height while a notice shows at the window's foot; when the
// content then overflows, the view moves to its end so the actions stay in sight.
Flickable {
    id: scroller
    property real noticeInset: 0
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    // Runs after the bindings of the change have settled: the inset and the height change together.
    Timer {
        id: keepEndInSight
        interval: 0
        onTriggered: if (scroller.noticeInset > 0 && scroller.contentHeight > scroller.height)
                         scroller.contentY = scroller.contentHeight - scroller.height
    }
    onNoticeInsetChanged: keepEndInSight.restart()
    onHeightChanged: keepEndInSight.restart()
}
