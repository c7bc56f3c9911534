#pragma once
// The cadence of the connection-status poll: fast while round-trip tests run, brisk while a
// tunnel is up and on screen, slow otherwise, and backing off while polls keep failing.

#include "runtime/schemas/enums.h"

#include <QtGlobal>

namespace brimlo {

struct PollCadence {
    static constexpr qint64 rttPendingMs = 80;
    static constexpr qint64 activeVisibleMs = 1000;
    static constexpr qint64 idleMs = 5000;
    static constexpr qint64 longestMs = 30000;
    static constexpr int maxDoublings = 5;
};

// The interval without back-off.
qint64 basePollIntervalMs(bool rttPending, bool visible, ConnectionPhase phase);

// The base interval doubled once per consecutive failure (at most maxDoublings times),
// never longer than longestMs.
qint64 backedOffPollIntervalMs(qint64 baseMs, int consecutiveFailures);

} // namespace brimlo
