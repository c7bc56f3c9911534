#pragma once
// Keeps the bootstrap current: a sync every 30 s, and while authorization is pending an access
// retry with back-off in its place. Refreshes share one slot, so a timer's refresh joins a
// running one instead of racing it.

#include "common/clock.h"
#include "common/single_flight.h"
#include "controller/command_pipeline.h"

#include <memory>

namespace brimlo {

class RefreshSchedule {
public:
    static constexpr qint64 intervalMs = 30000;

    explicit RefreshSchedule(CommandPipeline &pipeline) : m_pipeline(pipeline) {}

    // Sends sync; with report, a failure becomes the state's issue.
    QCoro::Task<void> refresh(bool report = false);
    // Arms the timer the state calls for: the access retry or the periodic refresh.
    void schedule();
    // Refreshes as a microtask, after the current reply has been handled.
    void refreshSoon();
    void stopTimers();
    void cancelAccessTimer() { m_accessTimer.reset(); }
    SingleFlight<void> &flight() { return m_refreshTask; }

    bool refreshTimerArmed() const { return m_refreshTimer != nullptr; }
    bool accessTimerArmed() const { return m_accessTimer != nullptr; }
    int accessRetryCount() const { return m_accessRetryCount; }

private:
    QCoro::Task<void> refreshBody(bool report);
    void armAccessTimer();
    void armRefreshTimer();

    CommandPipeline &m_pipeline;
    SingleFlight<void> m_refreshTask;
    std::unique_ptr<TimerHandle> m_refreshTimer;
    std::unique_ptr<TimerHandle> m_accessTimer;
    int m_accessRetryCount = 0;
};

} // namespace brimlo
