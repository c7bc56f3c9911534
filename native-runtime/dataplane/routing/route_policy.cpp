#include "dataplane/routing/route_policy.h"

namespace brimlo::runtime_service {

RouteChoice RoutePolicy::decide(const Target &target, bool clientOnLan) const {
    const bool thisMachine = target.address ? isThisMachine(*target.address) : isLoopbackName(target.host);
    if (thisMachine)
        return clientOnLan ? RouteChoice::Refuse : RouteChoice::Direct;
    if (clientOnLan && target.address && isMachineLocal(*target.address))
        return RouteChoice::Refuse; // link-local: this machine's own link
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
