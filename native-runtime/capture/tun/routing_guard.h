#pragma once
// Keeps the capture's routing in place while capture is active: when another program deletes a
// tagged rule or route, the missing entries are added back at once. A re-add that fails is tried
// again after a growing pause and given up after a few tries (logged), so a routing the kernel
// keeps refusing costs nothing. Driven by the keeper's poll loop: poll descriptor() for input
// with pollTimeout(), then call serve().

#include "capture/tun/routing_plan.h"
#include "capture/tun/routing_watch.h"

#include <chrono>
#include <memory>

namespace brimlo::tun {

class RoutingGuard {
public:
    // Starts watching for `plan` (its tunIndex filled in), or changes the plan of a running watch;
    // an error when the watch cannot open.
    std::error_code watch(const RoutingPlan &plan);
    void stop();
    bool watching() const { return bool(watch_); }

    int descriptor() const { return watch_ ? watch_->descriptor() : -1; }
    // Milliseconds until the next try of a failed re-add; -1 when none is due.
    int pollTimeout() const;
    // After poll: reads the notifications when `readable`, and re-adds what is missing when due.
    void serve(bool readable);

private:
    void restore();

    std::unique_ptr<RoutingWatch> watch_;
    RoutingPlan plan_;
    int failures_ = 0;
    bool pending_ = false;
    std::chrono::steady_clock::time_point due_{};
};

} // namespace brimlo::tun
