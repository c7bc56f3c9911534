#pragma once
// The policy rules and routes that send this machine's traffic into the tun device, as plain
// values. Everything carries the capture's own protocol number, so one clean-up finds it all
// again by that tag, whoever else changes the routing meanwhile.
//
// Rules (per family, in the capture's priority window, before the main table's 32766):
//   +0  fwmark M/M          -> main        the runtime's own marked sockets leave directly
//   +1  iif lo udp dport 53 -> DNS table   name lookups to any address are captured
//   +2  iif lo tcp dport 53 -> DNS table
//   +3  main, suppress_prefixlength 0      specific routes (LAN, the tun link) but not main's default
//   +4  iif lo              -> capture table
// The capture table holds default routes via the tun and `throw` routes (back to the following
// rules) for loopback, private, link-local, multicast and ULA ranges and for direct ranges; the
// DNS table holds only the default routes, so no port-53 lookup is thrown around the tunnel.

#include "dataplane/routing/outbound_socket.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace brimlo::tun {

inline constexpr std::uint8_t kRouteProtocol = 177; // unassigned in the kernel's list
inline constexpr std::uint32_t kCaptureTable = 9177;
inline constexpr std::uint32_t kDnsTable = 9178;
inline constexpr std::uint32_t kFirstRulePriority = 9170;
inline constexpr std::uint32_t kRulePriorityWindow = 10;
inline constexpr std::uint32_t kMainTable = 254;

struct IpPrefix {
    asio::ip::address address;
    std::uint8_t length = 0;
    friend bool operator==(const IpPrefix &, const IpPrefix &) = default;
};

// "a.b.c.d/n" or "x::y/n" with the host bits clear; none when malformed.
bool parsePrefix(const std::string &text, IpPrefix &prefix);

struct RoutingPlan {
    unsigned tunIndex = 0;
    std::uint32_t outboundMark = runtime_service::kCaptureBypassMark; // the runtime's own sockets
    bool ipv6 = true;
    std::vector<IpPrefix> directRanges; // CIDR direct rules: thrown back to the main table
};

struct RuleSpec {
    bool v6 = false;
    std::uint32_t priority = 0;
    std::uint32_t table = 0;
    std::uint32_t fwmark = 0;           // with mask fwmark; 0: any
    bool fromThisMachine = false;       // iif lo
    std::uint8_t ipProtocol = 0;        // 0: any
    std::uint16_t destinationPort = 0;  // 0: any
    bool suppressDefault = false;       // suppress_prefixlength 0
    friend bool operator==(const RuleSpec &, const RuleSpec &) = default;
};

struct RouteSpec {
    std::uint32_t table = 0;
    IpPrefix destination;
    bool isThrow = false; // otherwise via the tun
    friend bool operator==(const RouteSpec &, const RouteSpec &) = default;
};

std::vector<RuleSpec> plannedRules(const RoutingPlan &plan);
std::vector<RouteSpec> plannedRoutes(const RoutingPlan &plan);

} // namespace brimlo::tun
