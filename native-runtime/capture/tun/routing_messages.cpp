/*
 * Turns the capture's rule and route specs into rtnetlink messages and reads tagged ones back.
 * ruleMessage and routeMessage build add or delete requests marked with kRouteProtocol. taggedRule
 * and taggedRoute parse RTM_NEWRULE and RTM_NEWROUTE messages and return a spec only when that
 * mark is present, so entries other programs made are skipped. The parsers fill the same spec
 * fields the builders write.
 */
#include "capture/tun/routing_messages.h"

#include "capture/tun/netlink_address.h"

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace brimlo::tun {
namespace {

constexpr char kLoopback[] = "lo";

bool isU32(const nlattr &attribute) {
    return mnl_attr_validate(&attribute, MNL_TYPE_U32) == 0;
}

} // namespace

NetlinkMessage ruleMessage(const RuleSpec &rule, bool add) {
    // CREATE with EXCL makes an add fail if an identical entry exists instead of quietly replacing
    // it.
    NetlinkMessage message(add ? RTM_NEWRULE : RTM_DELRULE, add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    nlmsghdr *header = message.header();
    auto *ruleHeader = message.familyHeader<fib_rule_hdr>();
    ruleHeader->family = rule.v6 ? AF_INET6 : AF_INET;
    ruleHeader->action = FR_ACT_TO_TBL;
    // The header's table byte holds only 0 to 255. A larger table puts RT_TABLE_UNSPEC here, and
    // FRA_TABLE always carries the full number.
    ruleHeader->table = rule.table < 256 ? std::uint8_t(rule.table) : std::uint8_t(RT_TABLE_UNSPEC);
    mnl_attr_put_u32(header, FRA_PRIORITY, rule.priority);
    mnl_attr_put_u8(header, FRA_PROTOCOL, kRouteProtocol);
    mnl_attr_put_u32(header, FRA_TABLE, rule.table);
    if (!add) // a delete matches on what it names: our tag, priority and table
        return message;
    if (rule.fwmark) {
        mnl_attr_put_u32(header, FRA_FWMARK, rule.fwmark);
        // The mask equals the mark, so only the mark's own bits are compared.
        mnl_attr_put_u32(header, FRA_FWMASK, rule.fwmark);
    }
    // Matching on the loopback input interface selects packets that originate on this machine.
    if (rule.fromThisMachine)
        mnl_attr_put_strz(header, FRA_IIFNAME, kLoopback);
    if (rule.ipProtocol)
        mnl_attr_put_u8(header, FRA_IP_PROTO, rule.ipProtocol);
    if (rule.destinationPort) {
        const fib_rule_port_range range{rule.destinationPort, rule.destinationPort};
        mnl_attr_put(header, FRA_DPORT_RANGE, sizeof(range), &range);
    }
    // Suppress prefix length 0: a lookup in the rule's table whose result is a zero-length
    // (default) route is ignored and later rules are tried.
    if (rule.suppressDefault)
        mnl_attr_put_u32(header, FRA_SUPPRESS_PREFIXLEN, 0);
    return message;
}

NetlinkMessage routeMessage(const RouteSpec &route, unsigned tunIndex, bool add) {
    NetlinkMessage message(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    nlmsghdr *header = message.header();
    auto *routeHeader = message.familyHeader<rtmsg>();
    routeHeader->rtm_family = route.destination.address.is_v4() ? AF_INET : AF_INET6;
    routeHeader->rtm_dst_len = route.destination.length;
    // The header's table is left unspecified and RTA_TABLE carries it, so tables above 255 work
    // too.
    routeHeader->rtm_table = RT_TABLE_UNSPEC;
    routeHeader->rtm_protocol = kRouteProtocol;
    routeHeader->rtm_type = route.isThrow ? RTN_THROW : RTN_UNICAST;
    // A delete matches any scope; an added route via a device without a gateway is on-link.
    routeHeader->rtm_scope = !add ? RT_SCOPE_NOWHERE : route.isThrow ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    mnl_attr_put_u32(header, RTA_TABLE, route.table);
    // A zero-length destination is the default route and needs no RTA_DST.
    if (route.destination.length > 0)
        putAddressAttribute(header, RTA_DST, route.destination.address);
    // A throw route has no device; a deletion matches without naming one.
    if (add && !route.isThrow)
        mnl_attr_put_u32(header, RTA_OIF, tunIndex);
    return message;
}

std::optional<RuleSpec> taggedRule(const nlmsghdr &message) {
    const auto *ruleHeader = familyHeaderOf<fib_rule_hdr>(message);
    // Only rule additions are parsed; a message too short for its rule header is refused here.
    if (message.nlmsg_type != RTM_NEWRULE || !ruleHeader)
        return std::nullopt;
    RuleSpec rule;
    rule.v6 = ruleHeader->family == AF_INET6;
    rule.table = ruleHeader->table;
    // A rule counts as ours only if its protocol attribute is a valid u8 equal to kRouteProtocol.
    bool ours = false;
    forEachAttribute(message, sizeof(fib_rule_hdr), [&](const nlattr &attribute) {
        switch (mnl_attr_get_type(&attribute)) {
        case FRA_PROTOCOL:
            ours = mnl_attr_validate(&attribute, MNL_TYPE_U8) == 0 && mnl_attr_get_u8(&attribute) == kRouteProtocol;
            break;
        case FRA_PRIORITY:
            if (isU32(attribute))
                rule.priority = mnl_attr_get_u32(&attribute);
            break;
        case FRA_TABLE:
            if (isU32(attribute))
                rule.table = mnl_attr_get_u32(&attribute);
            break;
        case FRA_FWMARK:
            if (isU32(attribute))
                rule.fwmark = mnl_attr_get_u32(&attribute);
            break;
        case FRA_IIFNAME:
            // The payload must hold at least "lo" and its terminating NUL before it is compared as
            // a string.
            rule.fromThisMachine = mnl_attr_get_payload_len(&attribute) >= sizeof(kLoopback) &&
                                   std::strcmp(mnl_attr_get_str(&attribute), kLoopback) == 0;
            break;
        case FRA_IP_PROTO:
            if (mnl_attr_validate(&attribute, MNL_TYPE_U8) == 0)
                rule.ipProtocol = mnl_attr_get_u8(&attribute);
            break;
        case FRA_DPORT_RANGE:
            if (mnl_attr_get_payload_len(&attribute) == sizeof(fib_rule_port_range)) {
                fib_rule_port_range range;
                std::memcpy(&range, mnl_attr_get_payload(&attribute), sizeof(range));
                // Only a single-port range maps back to destinationPort; a real range such as
                // 80-90 gives 0.
                rule.destinationPort = range.start == range.end ? range.start : 0;
            }
            break;
        case FRA_SUPPRESS_PREFIXLEN:
            // True only for a suppress prefix length of exactly 0, the value ruleMessage writes.
            rule.suppressDefault = isU32(attribute) && mnl_attr_get_u32(&attribute) == 0;
            break;
        default:
            break;
        }
    });
    return ours ? std::optional(rule) : std::nullopt;
}

std::optional<RouteSpec> taggedRoute(const nlmsghdr &message) {
    const auto *routeHeader = familyHeaderOf<rtmsg>(message);
    // The protocol tag is in the route header itself, so foreign routes are dropped before any
    // attribute is read.
    if (message.nlmsg_type != RTM_NEWROUTE || !routeHeader || routeHeader->rtm_protocol != kRouteProtocol)
        return std::nullopt;
    const std::uint8_t family = routeHeader->rtm_family;
    if (family != AF_INET && family != AF_INET6)
        return std::nullopt;
    RouteSpec route;
    route.table = routeHeader->rtm_table;
    route.isThrow = routeHeader->rtm_type == RTN_THROW;
    route.destination.length = routeHeader->rtm_dst_len;
    route.destination.address = family == AF_INET ? asio::ip::address(asio::ip::address_v4::any())
                                                  : asio::ip::address(asio::ip::address_v6::any());
    forEachAttribute(message, sizeof(rtmsg), [&](const nlattr &attribute) {
        const auto type = mnl_attr_get_type(&attribute);
        if (type == RTA_TABLE && isU32(attribute))
            route.table = mnl_attr_get_u32(&attribute);
        else if (type == RTA_DST)
            if (const auto address = addressAttribute(attribute, family))
                route.destination.address = *address;
    });
    return route;
}

} // namespace brimlo::tun
