#pragma once
// The entry node and landing host that the route sheet edits.

#include "copy/operation_issues.h"
#include "runtime/schemas/records.h"

#include <QString>

namespace brimlo {

struct RouteChoice {
    QString entryNode; // may be empty when the configuration lists no entry nodes
    QString hostSlug;
    bool operator==(const RouteChoice &) const = default;
};

// Why a choice cannot be used, the first reason found (RouteProblem lives with its issue).
RouteProblem routeProblem(const RouteChoice &choice, const RuntimeConfiguration &configuration);

// The entry node is listed (or none are listed at all) and the host is listed and online.
bool isRouteApplicable(const RouteChoice &choice, const RuntimeConfiguration &configuration);

} // namespace brimlo
