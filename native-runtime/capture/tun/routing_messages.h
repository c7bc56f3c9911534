#pragma once
// Rules and routes as rtnetlink messages, and back: what the capture adds, deletes and reads.

#include "capture/tun/netlink_socket.h"
#include "capture/tun/routing_plan.h"

#include <optional>

namespace brimlo::tun {

// An RTM_NEWRULE (add, failing if it exists) or RTM_DELRULE for the rule, tagged as ours.
NetlinkMessage ruleMessage(const RuleSpec &rule, bool add);
// An RTM_NEWROUTE (add) or RTM_DELROUTE for the route, tagged as ours; `tunIndex` for routes via the tun.
NetlinkMessage routeMessage(const RouteSpec &route, unsigned tunIndex, bool add);

// The rule or route a dumped message describes, when it carries our tag.
std::optional<RuleSpec> taggedRule(const nlmsghdr &message);
std::optional<RouteSpec> taggedRoute(const nlmsghdr &message);

} // namespace brimlo::tun
