#include "dataplane/routing/route_policy.h"

namespace brimlo::runtime_service {

RouteChoice RoutePolicy::decide(const Target &target, bool clientOnLan) const {
    const bool machineLocal = target.address ? isMachineLocal(*target.address) : isLoopbackName(target.host);
    if (machineLocal)
        return clientOnLan ? RouteChoice::Refuse : RouteChoice::Direct;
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
