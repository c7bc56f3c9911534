/*
 * Turns a RoutingPlan into the rules and routes the capture installs, as plain values for the
 * rtnetlink side to encode. parsePrefix checks a text prefix, including that no bit past its
 * length is set, and the fixed throw ranges pass through it when a plan is built. Rules come per
 * family in one priority window. Routes put defaults in the capture and DNS tables, then throws
 * for the fixed ranges and for direct ranges not already planned.
 */
#include "capture/tun/routing_plan.h"

#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace brimlo::tun {
namespace {

constexpr const char *kIpv4Throws[] = {
    "0.0.0.0/8",       // "this network"
    "10.0.0.0/8",      // private
    "127.0.0.0/8",     // loopback
    "169.254.0.0/16",  // link-local
    "172.16.0.0/12",   // private
    "192.168.0.0/16",  // private
    "224.0.0.0/4",     // multicast
    "255.255.255.255/32", // limited broadcast
};
constexpr const char *kIpv6Throws[] = {
    "::1/128",   // loopback
    "fc00::/7",  // unique local
    "fe80::/10", // link-local
    "ff00::/8",  // multicast
};

bool hostBitsClear(const IpPrefix &prefix) {
    const auto check = [&](const auto &bytes) {
        for (std::size_t bit = prefix.length; bit < bytes.size() * 8; ++bit)
            if (bytes[bit / 8] & (0x80 >> (bit % 8)))
                return false;
        return true;
    };
    return prefix.address.is_v4() ? check(prefix.address.to_v4().to_bytes()) : check(prefix.address.to_v6().to_bytes());
}

// The result of parsePrefix is not checked here; the texts come only from the fixed tables above.
IpPrefix fixedPrefix(const char *text) {
    IpPrefix prefix;
    parsePrefix(text, prefix);
    return prefix;
}

} // namespace

bool parsePrefix(const std::string &text, IpPrefix &prefix) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    std::error_code error;
    const asio::ip::address address = asio::ip::make_address(text.substr(0, slash), error);
    if (error)
        return false;
    unsigned length = 0;
    const char *begin = text.data() + slash + 1;
    const char *end = text.data() + text.size();
    const auto [last, failure] = std::from_chars(begin, end, length);
    if (failure != std::errc() || last != end || begin == end || length > (address.is_v4() ? 32u : 128u))
        return false;
    const IpPrefix candidate{address, std::uint8_t(length)};
    if (!hostBitsClear(candidate))
        return false;
    // prefix is written only on success, so a failed parse leaves the caller's value as it was.
    prefix = candidate;
    return true;
}

std::vector<RuleSpec> plannedRules(const RoutingPlan &plan) {
    std::vector<RuleSpec> rules;
    for (const bool v6 : {false, true}) {
        if (v6 && !plan.ipv6)
            continue;
        // Both families use the same five priorities, base to base + 4, and IPv4's rules come
        // first in the list.
        const std::uint32_t base = kFirstRulePriority;
        rules.push_back({.v6 = v6, .priority = base, .table = kMainTable, .fwmark = plan.outboundMark});
        rules.push_back({.v6 = v6, .priority = base + 1, .table = kDnsTable, .fromThisMachine = true,
                         .ipProtocol = IPPROTO_UDP, .destinationPort = 53});
        rules.push_back({.v6 = v6, .priority = base + 2, .table = kDnsTable, .fromThisMachine = true,
                         .ipProtocol = IPPROTO_TCP, .destinationPort = 53});
        rules.push_back({.v6 = v6, .priority = base + 3, .table = kMainTable, .suppressDefault = true});
        rules.push_back({.v6 = v6, .priority = base + 4, .table = kCaptureTable, .fromThisMachine = true});
    }
    return rules;
}

std::vector<RouteSpec> plannedRoutes(const RoutingPlan &plan) {
    std::vector<RouteSpec> routes;
    const IpPrefix v4Default{asio::ip::address_v4::any(), 0};
    const IpPrefix v6Default{asio::ip::address_v6::any(), 0};
    for (const std::uint32_t table : {kCaptureTable, kDnsTable}) {
        routes.push_back({table, v4Default, false});
        if (plan.ipv6)
            routes.push_back({table, v6Default, false});
    }
    for (const char *text : kIpv4Throws)
        routes.push_back({kCaptureTable, fixedPrefix(text), true});
    if (plan.ipv6)
        for (const char *text : kIpv6Throws)
            routes.push_back({kCaptureTable, fixedPrefix(text), true});
    for (const IpPrefix &range : plan.directRanges) {
        const RouteSpec route{kCaptureTable, range, true};
        if ((range.address.is_v4() || plan.ipv6) && std::find(routes.begin(), routes.end(), route) == routes.end())
            routes.push_back(route);
    }
    return routes;
}

} // namespace brimlo::tun
