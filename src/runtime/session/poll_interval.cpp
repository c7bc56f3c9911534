/*
 * Picks the poll delay from the cadence constants and lengthens it while polls keep failing.
 */
#include "runtime/session/poll_interval.h"

#include <algorithm>

namespace brimlo {

qint64 basePollIntervalMs(bool rttPending, bool visible, ConnectionPhase phase) {
    if (rttPending)
        return PollCadence::rttPendingMs;
    if (visible && phase != ConnectionPhase::disconnected)
        return PollCadence::activeVisibleMs;
    return PollCadence::idleMs;
}

qint64 backedOffPollIntervalMs(qint64 baseMs, int consecutiveFailures) {
    if (consecutiveFailures <= 0)
        return baseMs;
    const int doublings = std::min(consecutiveFailures, PollCadence::maxDoublings);
    // Example: a base of 1000 with 3 failures gives 8000; 7 failures stop at 5 doublings, which
    // gives 32000, capped to 30000.
    return std::min(baseMs << doublings, PollCadence::longestMs);
}

} // namespace brimlo
