#pragma once
// A view of a clock whose timers all go quiet when the view is destroyed, so waits that an
// owner started never call back into it after it is gone.

#include "common/clock.h"

#include <memory>

namespace brimlo {

class ScopedClock final : public Clock {
public:
    explicit ScopedClock(Clock &inner) : m_inner(inner), m_alive(std::make_shared<bool>(true)) {}
    ~ScopedClock() override { *m_alive = false; }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

    qint64 nowMs() const override { return m_inner.nowMs(); }
    QDateTime utcNow() const override { return m_inner.utcNow(); }
    std::unique_ptr<TimerHandle> startTimer(qint64 delayMs, std::function<void()> callback) override {
        return m_inner.startTimer(delayMs, [alive = m_alive, callback = std::move(callback)] {
            if (*alive)
                callback();
        });
    }

private:
    Clock &m_inner;
    std::shared_ptr<bool> m_alive;
};

} // namespace brimlo
