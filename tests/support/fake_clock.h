#pragma once
// A clock that only moves when the test says so; timers fire in due order inside advance().

#include "common/clock.h"

#include <QTimeZone>

#include <map>
#include <memory>

namespace brimlo::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime utcStart = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000LL, Qt::UTC));
    ~FakeClock() override;

    qint64 nowMs() const override { return m_nowMs; }
    QDateTime utcNow() const override { return m_utcStart.addMSecs(m_nowMs); }
    std::unique_ptr<TimerHandle> startTimer(qint64 delayMs, std::function<void()> callback) override;

    // Moves time forward by ms, firing every timer that falls due, earliest first;
    // timers armed by a callback fire too when they fall inside the window.
    void advance(qint64 ms);
    // Number of timers armed and not yet fired or cancelled.
    int pendingTimers() const { return int(m_timers.size()); }
    // Delay until the earliest armed timer, or -1 when none.
    qint64 nextTimerDelay() const;

private:
    struct Entry {
        qint64 due;
        std::function<void()> callback;
    };
    class Handle;
    qint64 m_nowMs = 0;
    QDateTime m_utcStart;
    quint64 m_nextSequence = 0;
    std::map<std::pair<qint64, quint64>, Entry> m_timers;
    std::shared_ptr<FakeClock *> m_alive;
};

} // namespace brimlo::testing
