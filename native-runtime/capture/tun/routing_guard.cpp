#include "capture/tun/routing_guard.h"

#include "capture/tun/capture_routing.h"
#include "capture/tun/netlink_socket.h"

#include <algorithm>
#include <cstdio>

namespace brimlo::tun {
namespace {

constexpr int kMaxFailures = 5;
constexpr std::chrono::milliseconds kFirstPause{50}; // then doubled: 50, 100, 200, 400 ms

} // namespace

std::error_code RoutingGuard::watch(const RoutingPlan &plan) {
    std::error_code error;
    // An open watch stays open, so nothing noticed in between is lost.
    if (!watch_)
        watch_ = RoutingWatch::open(error);
    plan_ = plan;
    failures_ = 0;
    pending_ = false;
    return error;
}

void RoutingGuard::stop() {
    watch_.reset();
    pending_ = false;
}

int RoutingGuard::pollTimeout() const {
    if (!watch_ || !pending_)
        return -1;
    // Rounded up: a wait rounded down to 0 ms would spin until the try is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void RoutingGuard::serve(bool readable) {
    if (!watch_)
        return;
    if (readable && watch_->drainTaggedDeletions()) {
        // A fresh deletion is tried at once, unless a failed try is already waiting its turn.
        if (!pending_)
            due_ = std::chrono::steady_clock::now();
        pending_ = true;
    }
    if (pending_ && std::chrono::steady_clock::now() >= due_)
        restore();
}

void RoutingGuard::restore() {
    std::error_code error;
    const std::unique_ptr<NetlinkSocket> netlink = NetlinkSocket::open(error);
    if (netlink)
        error = syncCaptureRouting(*netlink, plan_);
    if (!error) {
        pending_ = false;
        failures_ = 0;
        return;
    }
    ++failures_;
    std::fprintf(stderr, "brimlo-runtime: could not put the capture's routing back (try %d): %s\n", failures_,
                 error.message().c_str());
    if (failures_ >= kMaxFailures) {
        std::fprintf(stderr, "brimlo-runtime: gave up putting the capture's routing back\n");
        stop();
        return;
    }
    pending_ = true;
    due_ = std::chrono::steady_clock::now() + kFirstPause * (1 << (failures_ - 1));
}

} // namespace brimlo::tun
