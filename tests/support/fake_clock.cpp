/*
 * Keeps timers in a map ordered by due time, then by arming order, so advance() fires them
 * earliest first and ties in the order they were armed; each handle erases its own entry when
 * destroyed.
 */
#include "support/fake_clock.h"

#include <QTimeZone>

namespace brimlo::testing {

class FakeClock::Handle final : public TimerHandle {
public:
    Handle(std::weak_ptr<FakeClock *> clock, std::pair<qint64, quint64> key) : m_clock(std::move(clock)), m_key(key) {}
    // The weak pointer expires with the clock's m_alive, so a handle that outlives the clock does
    // nothing.
    ~Handle() override {
        if (auto clock = m_clock.lock())
            (*clock)->m_timers.erase(m_key);
    }

private:
    std::weak_ptr<FakeClock *> m_clock;
    std::pair<qint64, quint64> m_key;
};

FakeClock::FakeClock(QDateTime utcStart) : m_utcStart(std::move(utcStart)), m_alive(std::make_shared<FakeClock *>(this)) {}

FakeClock::~FakeClock() = default;

std::unique_ptr<TimerHandle> FakeClock::startTimer(qint64 delayMs, std::function<void()> callback) {
    const auto key = std::make_pair(m_nowMs + std::max<qint64>(0, delayMs), m_nextSequence++);
    m_timers.emplace(key, Entry{key.first, std::move(callback)});
    return std::make_unique<Handle>(m_alive, key);
}

void FakeClock::advance(qint64 ms) {
    const qint64 target = m_nowMs + ms;
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        // Extracted before the call, so a callback may arm timers or destroy handles; the fired
        // timer's handle later finds nothing to erase.
        auto node = m_timers.extract(m_timers.begin());
        m_nowMs = std::max(m_nowMs, node.mapped().due);
        if (node.mapped().callback)
            node.mapped().callback();
    }
    m_nowMs = target;
}

qint64 FakeClock::nextTimerDelay() const {
    if (m_timers.empty())
        return -1;
    return m_timers.begin()->first.first - m_nowMs;
}

} // namespace brimlo::testing
