#pragma once
// What the data plane has carried, written on its I/O thread and read by the control plane.

#include "dataplane/traffic/token_bucket.h"

#include <atomic>
#include <cstdint>

namespace brimlo::runtime_service {

struct TrafficCounters {
    // Everything the local proxies carried, direct or routed.
    std::atomic<std::uint64_t> uplinkBytes{0};
    std::atomic<std::uint64_t> downlinkBytes{0};
    // The part that went through the route, which the service counts against the plan.
    std::atomic<std::uint64_t> routedUplinkBytes{0};
    std::atomic<std::uint64_t> routedDownlinkBytes{0};
    std::atomic<std::int64_t> activeConnections{0};
};

struct TrafficSnapshot {
    std::uint64_t uplinkBytes = 0;
    std::uint64_t downlinkBytes = 0;
    std::uint64_t routedUplinkBytes = 0;
    std::uint64_t routedDownlinkBytes = 0;
    std::int64_t activeConnections = 0;
};

inline TrafficSnapshot snapshotOf(const TrafficCounters &counters) {
    return {counters.uplinkBytes.load(std::memory_order_relaxed),
            counters.downlinkBytes.load(std::memory_order_relaxed),
            counters.routedUplinkBytes.load(std::memory_order_relaxed),
            counters.routedDownlinkBytes.load(std::memory_order_relaxed),
            counters.activeConnections.load(std::memory_order_relaxed)};
}

// One direction of one connection: where its bytes are counted and which limit it obeys.
// Used on the I/O thread only.
struct DirectionMeter {
    std::atomic<std::uint64_t> *carried = nullptr;
    std::atomic<std::uint64_t> *routed = nullptr; // null for direct traffic
    TokenBucket *limit = nullptr;                 // null for direct traffic

    TokenBucket::Clock::duration delayBeforeRead() const {
        return limit ? limit->delayBeforeRead(limit->now()) : TokenBucket::Clock::duration::zero();
    }
    void record(std::uint64_t bytes) const {
        carried->fetch_add(bytes, std::memory_order_relaxed);
        if (routed)
            routed->fetch_add(bytes, std::memory_order_relaxed);
        if (limit)
            limit->spend(bytes, limit->now());
    }
};

} // namespace brimlo::runtime_service
