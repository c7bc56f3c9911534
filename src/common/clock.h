#pragma once
// Time as an injectable source, so time-outs, polls and back-offs run on a fake clock in tests.

#include <QDateTime>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace brimlo {

// A running single-shot timer; destroying the handle cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; only differences are meaningful.
    virtual qint64 nowMs() const = 0;
    // The UTC wall clock.
    virtual QDateTime utcNow() const = 0;
    // Calls callback once, on the event loop, after delayMs (0 = next turn of the loop).
    virtual std::unique_ptr<TimerHandle> startTimer(qint64 delayMs, std::function<void()> callback) = 0;
};

// The process-wide real clock (QElapsedTimer + QTimer).
Clock &systemClock();

} // namespace brimlo
