/*
 * Checks a route choice against the runtime configuration in a fixed order: the entry node first,
 * then whether the host is listed, then whether it is online.
 */
#include "controller/route_choice.h"

namespace brimlo {

RouteProblem routeProblem(const RouteChoice &choice, const RuntimeConfiguration &configuration) {
    // When no entry nodes are listed, any entry node passes, even an empty one.
    if (!configuration.entryNodes().isEmpty() && !configuration.entryNodesByName().contains(choice.entryNode))
        return RouteProblem::entryMissing;
    const auto host = configuration.hostsBySlug().constFind(choice.hostSlug);
    if (host == configuration.hostsBySlug().constEnd())
        return RouteProblem::hostMissing;
    // A listed but offline host gives hostOffline.
    return host->online ? RouteProblem::none : RouteProblem::hostOffline;
}

bool isRouteApplicable(const RouteChoice &choice, const RuntimeConfiguration &configuration) {
    return routeProblem(choice, configuration) == RouteProblem::none;
}

} // namespace brimlo
