/*
 * Sends the runtime sync through one shared slot. Success clears startup and observation issues
 * and resets the access back-off; failure raises the back-off count and, when asked, reports an
 * observation issue. After each refresh, schedule arms exactly one timer: the access-retry timer
 * while access is required without an update, otherwise the periodic refresh. Timer callbacks hold
 * a weak owner pointer and refresh only if the owner still exists.
 */
#include "controller/topics/refresh_schedule.h"

#include "controller/access_backoff.h"
#include "copy/operation_issues.h"

namespace brimlo {

QCoro::Task<void> RefreshSchedule::refresh(bool report) {
    auto self = m_pipeline.hold();
    // Even when not live, a refresh that is already running can still be joined.
    if (!m_refreshTask.isRunning() && !m_pipeline.live())
        co_return;
    auto body = [this, report] { return refreshBody(report); };
    auto running = m_refreshTask.run(body);
    try {
        co_await running;
    } catch (...) {
        // Only an access refresh that this call joined fails here, and it reports itself.
    }
}

QCoro::Task<void> RefreshSchedule::refreshBody(bool report) {
    std::exception_ptr failure;
    try {
        co_await m_pipeline.runCommand(RuntimeCommand::sync);
    } catch (...) {
        failure = std::current_exception();
    }
    const AppState &state = m_pipeline.state();
    if (!failure) {
        // A successful sync restarts the access back-off from zero.
        m_accessRetryCount = 0;
        const std::optional<ClientIssue> &issue = state.issue();
        if (m_pipeline.mounted() && issue &&
            (issue->scope() == ClientIssueScope::startup || issue->scope() == ClientIssueScope::observation))
            m_pipeline.publish(AppStateChange().clearIssue());
    } else {
        // The count grows only while the access gate applies, and stops at maxAccessRetryCount.
        if (state.accessRequired() && !state.updateRequired() && m_accessRetryCount < maxAccessRetryCount)
            ++m_accessRetryCount;
        if (report && m_pipeline.mounted())
            m_pipeline.publish(AppStateChange().startupPhase(StartupPhase::ready).issue(observationIssue(failure)));
    }
    if (m_pipeline.live())
        schedule();
}

void RefreshSchedule::schedule() {
    // The access timer is always dropped first and re-armed only if the gate still applies.
    m_accessTimer.reset();
    if (!m_pipeline.live())
        return;
    if (m_pipeline.state().accessRequired() && !m_pipeline.state().updateRequired()) {
        m_refreshTimer.reset();
        armAccessTimer();
    } else {
        armRefreshTimer();
    }
}

void RefreshSchedule::stopTimers() {
    m_refreshTimer.reset();
    m_accessTimer.reset();
}

void RefreshSchedule::armAccessTimer() {
    const AppState &state = m_pipeline.state();
    if (!state.accessRequired() || state.updateRequired())
        return;
    // The delay comes from the server's retryAfterSeconds and the retry count; the multiplication
    // is done in 64 bits.
    const int seconds = accessRetryDelaySeconds(state.access().retryAfterSeconds, m_accessRetryCount);
    m_accessTimer = m_pipeline.clock().startTimer(seconds * 1000LL, [weak = m_pipeline.owner(), this] {
        // The callback does nothing once the owner is gone.
        if (const std::shared_ptr<void> alive = weak.lock()) {
            m_accessTimer.reset();
            refresh();
        }
    });
}

void RefreshSchedule::armRefreshTimer() {
    m_refreshTimer.reset();
    if (!m_pipeline.live() || !m_pipeline.started())
        return;
    // An Android tunnel is observed by its own service; the gate's own timer runs while
    // authorization is pending.
    const AppState &state = m_pipeline.state();
    // No periodic timer runs while an Android tunnel is up or while the access gate applies.
    if (m_pipeline.androidTunnelUp() || (state.accessRequired() && !state.updateRequired()))
        return;
    m_refreshTimer = m_pipeline.clock().startTimer(intervalMs, [weak = m_pipeline.owner(), this] {
        if (const std::shared_ptr<void> alive = weak.lock()) {
            m_refreshTimer.reset();
            refresh();
        }
    });
}

void RefreshSchedule::refreshSoon() {
    // Posting delays the refresh until the current handler has returned.
    m_pipeline.post([this] { refresh(); });
}

} // namespace brimlo
