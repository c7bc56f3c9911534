#pragma once
// Puts the capture's policy rules and routes in place and takes them away again. Every rule and
// route carries the capture's protocol number; the clean-up removes whatever carries it, in any
// table and either family, so it also clears what a killed runtime left behind, and is safe to
// run when nothing is there. Every change is confirmed by reading the kernel's tables back.

#include "capture/tun/netlink_socket.h"
#include "capture/tun/routing_plan.h"

#include <system_error>
#include <vector>

namespace brimlo::tun {

struct CaptureRouting {
    std::vector<RuleSpec> rules;
    std::vector<RouteSpec> routes;
};

// Clears what an earlier start left, then adds the plan's routes and then its rules (so no rule
// ever points at an empty table). On any failure everything tagged is removed again.
std::error_code installCaptureRouting(NetlinkSocket &netlink, const RoutingPlan &plan);
std::error_code removeCaptureRouting(NetlinkSocket &netlink);
// Brings the tagged routing in place to `plan` without a moment of no capture: removes what the
// plan no longer has, adds what is missing (whatever another program removed), leaves the rest.
// Nothing to do when it already matches. Confirmed like the first install.
std::error_code syncCaptureRouting(NetlinkSocket &netlink, const RoutingPlan &plan);
// The rules and routes in the kernel that carry the capture's tag.
std::error_code readCaptureRouting(NetlinkSocket &netlink, CaptureRouting &found);

} // namespace brimlo::tun
