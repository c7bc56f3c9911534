#include "controller/route_choice.h"

namespace brimlo {

bool isRouteApplicable(const RouteChoice &choice, const RuntimeConfiguration &configuration) {
    if (!configuration.entryNodes().isEmpty() && !configuration.entryNodesByName().contains(choice.entryNode))
        return false;
    const auto host = configuration.hostsBySlug().constFind(choice.hostSlug);
    return host != configuration.hostsBySlug().constEnd() && host->online;
}

} // namespace brimlo
