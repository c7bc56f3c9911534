#pragma once
// Which way a connection goes: direct from this machine, through the route, or nowhere.
//
// - Loopback names and machine-local addresses always go direct; for a client on the LAN they
//   are refused, so a LAN peer cannot reach this machine's own services through our proxies.
// - Link-local addresses are refused for a client on the LAN as well.
// - smart: private and link-local ranges and the direct rules go direct; the rest goes through
//   the route.
// - global: everything but this machine (loopback, unspecified) goes through the route.

#include "dataplane/routing/direct_rules.h"
#include "dataplane/routing/target.h"

#include <memory>

namespace brimlo::runtime_service {

enum class RoutingMode { Smart, Global };
enum class RouteChoice { Direct, Route, Refuse };

struct RoutePolicy {
    RoutingMode mode = RoutingMode::Smart;
    std::shared_ptr<const DirectRules> rules;

    RouteChoice decide(const Target &target, bool clientOnLan) const;
};

} // namespace brimlo::runtime_service
