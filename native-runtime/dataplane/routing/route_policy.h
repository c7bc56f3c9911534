#pragma once
// Which way a connection goes: direct from this machine, through the route, or nowhere.
//
// - This machine (its names, its addresses, the networks only it reaches; see HostNetworks)
//   goes direct for this machine's own clients and is refused for every other client, so a LAN
//   peer cannot reach this machine's services through our proxies.
// - smart: private and link-local ranges and the direct rules go direct; the rest goes through
//   the route.
// - global: everything but this machine goes through the route.

#include "dataplane/routing/direct_rules.h"
#include "dataplane/routing/host_networks.h"
#include "dataplane/routing/target.h"

#include <memory>

namespace brimlo::runtime_service {

enum class RoutingMode { Smart, Global };
enum class RouteChoice { Direct, Route, Refuse };

struct RoutePolicy {
    RoutingMode mode = RoutingMode::Smart;
    std::shared_ptr<const DirectRules> rules;

    // `fromPeer`: the client is not this machine.
    RouteChoice decide(const Target &target, bool fromPeer, HostNetworks &hosts) const;
};

} // namespace brimlo::runtime_service
