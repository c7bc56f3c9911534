#include "dataplane/traffic/token_bucket.h"

#include <algorithm>
#include <cmath>

namespace brimlo::runtime_service {

namespace {
// An idle bucket lets 50 ms worth of traffic through at once: enough to keep reads large,
// small enough that a bulk transfer stays close to the rate from its first second.
constexpr double kBurstSeconds = 0.05;
constexpr double kMinimumBurstBytes = 1500;
} // namespace

void TokenBucket::setRate(std::uint64_t bytesPerSecond, Clock::time_point now) {
    if (bytesPerSecond == m_rate)
        return;
    m_rate = bytesPerSecond;
    m_capacity = std::max(kMinimumBurstBytes, double(bytesPerSecond) * kBurstSeconds);
    m_tokens = std::min(m_tokens, m_capacity);
    m_updatedAt = now;
}

void TokenBucket::refill(Clock::time_point now) {
    if (now <= m_updatedAt)
        return;
    const double seconds = std::chrono::duration<double>(now - m_updatedAt).count();
    m_tokens = std::min(m_capacity, m_tokens + seconds * double(m_rate));
    m_updatedAt = now;
}

TokenBucket::Clock::duration TokenBucket::delayBeforeRead(Clock::time_point now) {
    if (m_rate == 0)
        return Clock::duration::zero();
    refill(now);
    if (m_tokens >= 0)
        return Clock::duration::zero();
    const double seconds = -m_tokens / double(m_rate);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
        + Clock::duration(1);
}

void TokenBucket::spend(std::uint64_t bytes, Clock::time_point now) {
    if (m_rate == 0)
        return;
    refill(now);
    m_tokens -= double(bytes);
}

} // namespace brimlo::runtime_service
