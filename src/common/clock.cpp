/*
 * Provides the real clock. Monotonic time comes from a QElapsedTimer started at construction. Each
 * timer is a single-shot precise QTimer owned by its handle, so dropping the handle destroys the
 * QTimer and any pending timeout.
 */
#include "common/clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace brimlo {
namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(qint64 delayMs, std::function<void()> callback) : m_callback(std::move(callback)) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The callback is moved out and cleared before it runs, so it fires at most once, and
            // nothing of the handle is touched after the call.
            auto callback = std::move(m_callback);
            m_callback = nullptr;
            if (callback)
                callback();
        });
        // QTimer takes an int, so the delay is clamped to 0..INT_MAX: a negative delay fires on
        // the next turn, and longer delays cap near 24.8 days.
        m_timer.start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    }

private:
    QTimer m_timer;
    std::function<void()> m_callback;
};

class SystemClock final : public Clock {
public:
    SystemClock() { m_elapsed.start(); }
    qint64 nowMs() const override { return m_elapsed.elapsed(); }
    QDateTime utcNow() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<TimerHandle> startTimer(qint64 delayMs, std::function<void()> callback) override {
        return std::make_unique<QtTimerHandle>(delayMs, std::move(callback));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

Clock &systemClock() {
    // A function-local static, created on the first call and shared by every caller afterwards.
    static SystemClock clock;
    return clock;
}

} // namespace brimlo
