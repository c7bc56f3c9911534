#pragma once
// The entry node and landing host that the route sheet edits.

#include "runtime/schemas/records.h"

#include <QString>

namespace brimlo {

struct RouteChoice {
    QString entryNode; // may be empty when the configuration lists no entry nodes
    QString hostSlug;
    bool operator==(const RouteChoice &) const = default;
};

// The entry node is listed (or none are listed at all) and the host is listed and online.
bool isRouteApplicable(const RouteChoice &choice, const RuntimeConfiguration &configuration);

} // namespace brimlo
