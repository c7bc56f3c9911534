/*
 * Picks direct, route or refuse for a target: this machine first, then the mode, then literal
 * addresses against private ranges and rules, or names against name rules.
 */
#include "dataplane/routing/route_policy.h"

namespace brimlo::runtime_service {

RouteChoice RoutePolicy::decide(const Target &target, bool fromPeer, HostNetworks &hosts) const {
    // Literal addresses go through HostNetworks, names through isThisMachineName; names are not
    // resolved here.
    const bool thisMachine = target.address ? hosts.closedToPeers(*target.address) : isThisMachineName(target.host);
    if (thisMachine)
        return fromPeer ? RouteChoice::Refuse : RouteChoice::Direct;
    if (mode == RoutingMode::Global)
        return RouteChoice::Route;
    if (target.address) {
        if (isPrivateOrLocal(*target.address) || (rules && rules->matchesAddress(*target.address)))
            return RouteChoice::Direct;
        return RouteChoice::Route;
    }
    return rules && rules->matchesName(target.host) ? RouteChoice::Direct : RouteChoice::Route;
}

} // namespace brimlo::runtime_service
