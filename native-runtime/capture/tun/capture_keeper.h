#pragma once
// The privileged keeper of TUN capture. The elevated runtime splits in two at its start: the
// keeper stays root and does only what needs it (set-up and clean-up of the device and the
// routing, through capture_setup); the other process leaves root (privilege_drop) and runs
// everything that parses. They speak over a private socket pair in fixed-size messages; the
// keeper hands the tun's descriptor over with SCM_RIGHTS. The keeper is also the guardian: when
// the other process ends in any way (kill -9 included) its end of the pair closes, and the
// keeper removes the tagged routing before it exits. It clears leftovers when it starts, too.

#include "capture/tun/privilege_drop.h"
#include "capture/tun/routing_plan.h"

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace brimlo::tun {

inline constexpr std::size_t kMaxKeptDirectRanges = 256;

// For the elevated service the keeper also opens the control connection to its client: as root,
// whom the client trusts as a peer, and able to read the client's descriptors to make sure the
// listener is the client's. ListenerCheck answers that (all listeners on 127.0.0.1:port belong
// to process `pid`); given by the caller, so that this library stays free of the service's code.
using ListenerCheck = bool (*)(std::uint16_t port, std::int64_t pid);

// Forks. In the parent (the keeper, still root) serves the other process until it ends, then
// cleans up and exits with its exit status: it never returns. In the child, drops privileges to
// `user` and returns the channel to the keeper; on failure returns -1 with `error` set (the
// child must then exit, and the keeper follows).
int splitPrivileges(const UnprivilegedUser &user, std::error_code &error, ListenerCheck listenerCheck = nullptr);

// Serves requests on `channel` until it closes, then removes the tagged routing. Root only.
void serveCapture(int channel, ListenerCheck listenerCheck = nullptr);

// Requests of the unprivileged side. Blocking, bounded by a time-out.
// The tun's descriptor (owned by the caller), with the routing of `plan` in place; -1 on failure.
int requestCapture(int channel, const RoutingPlan &plan, std::error_code &error);
// The routing of the device already handed over, brought to `plan` (the mode or the direct
// ranges changed) without a moment of no capture.
std::error_code requestRoutingUpdate(int channel, const RoutingPlan &plan);
std::error_code requestRelease(int channel);
// A TCP connection to 127.0.0.1:port whose listener belongs to `pid` (the caller owns it); -1
// with `error` set otherwise: permission_denied when another process listens there.
int requestControlConnection(int channel, std::uint16_t port, std::int64_t pid, std::error_code &error);

} // namespace brimlo::tun
