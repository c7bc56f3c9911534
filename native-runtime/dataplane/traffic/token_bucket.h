#pragma once
// A rate limit shared by every connection of one direction. Readers wait until the bucket is
// not in debt, read what they can, then pay for it; the debt they leave behind delays the next
// read, so the long-run rate is the configured one whatever the read sizes. Time is passed in,
// so the rule is tested on made-up instants.

#include <chrono>
#include <cstdint>
#include <functional>

namespace brimlo::runtime_service {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;
    using TimeSource = std::function<Clock::time_point()>;

    // Where its users take the time from: the steady clock unless a test gives a fake one.
    void setTimeSource(TimeSource source) { m_timeSource = std::move(source); }
    Clock::time_point now() const { return m_timeSource ? m_timeSource() : Clock::now(); }

    // 0 bytes per second: no limit.
    void setRate(std::uint64_t bytesPerSecond, Clock::time_point now);
    std::uint64_t rate() const { return m_rate; }

    // How long a reader must wait before it may read; zero when it may read now.
    Clock::duration delayBeforeRead(Clock::time_point now);
    // Pays for bytes that were read.
    void spend(std::uint64_t bytes, Clock::time_point now);

private:
    void refill(Clock::time_point now);

    TimeSource m_timeSource;
    std::uint64_t m_rate = 0;
    double m_tokens = 0;   // negative while in debt
    double m_capacity = 0; // the largest burst an idle bucket allows
    Clock::time_point m_updatedAt{};
};

} // namespace brimlo::runtime_service
