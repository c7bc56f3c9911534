/*
 * Holds at most one notice and clears it when its time runs out. Each show replaces the timer
 * handle, so only the latest notice's time can clear the state.
 */
#include "screens/components/notice_state.h"

namespace brimlo {

NoticeState::NoticeState(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

NoticeState::~NoticeState() = default;

void NoticeState::arm(qint64 durationMs) {
    // Replacing the handle cancels the previous notice's time.
    m_timer = m_clock.startTimer(durationMs, [this] {
        // After it fires, the notice has no running time left for hide() to cancel.
        m_timer.reset();
        m_kind = Kind::none;
        Q_EMIT changed();
    });
}

void NoticeState::showText(const QString &text) {
    m_kind = Kind::plain;
    m_text = text;
    arm(plainDurationMs);
    Q_EMIT changed();
}

void NoticeState::showIssue(const QString &key, const QString &title, const QString &recovery, qint64 durationMs) {
    if (durationMs < 1) {
        hide();
        return;
    }
    m_kind = Kind::issue;
    m_issueKey = key;
    m_issueTitle = title;
    m_issueRecovery = recovery;
    arm(durationMs);
    Q_EMIT changed();
}

void NoticeState::hide() {
    m_timer.reset();
    // The time is cancelled even when nothing is shown. changed is emitted only when the kind
    // actually changes, whereas the show methods always emit it.
    if (m_kind == Kind::none)
        return;
    m_kind = Kind::none;
    Q_EMIT changed();
}

} // namespace brimlo

#include "moc_notice_state.cpp"
