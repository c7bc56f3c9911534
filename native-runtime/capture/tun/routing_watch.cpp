/*
 * Opens a non-blocking rtnetlink socket bound to the rule and route multicast groups of IPv4 and
 * IPv6, and reads its notifications when asked. drainTaggedDeletions reads until the socket has
 * nothing left. It reports whether any message was an RTM_DELROUTE or RTM_DELRULE carrying
 * kRouteProtocol, the capture's tag, or whether notifications were lost.
 */
#include "capture/tun/routing_watch.h"

#include "capture/tun/netlink_socket.h"
#include "capture/tun/routing_plan.h"

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <vector>

namespace brimlo::tun {
namespace {

// Group numbers below 32 fit the bind mask as bit (group - 1).
constexpr unsigned groupBit(unsigned group) {
    // Group 1 maps to bit 0, group 2 to bit 1, and so on.
    return 1u << (group - 1);
}

bool taggedDeletion(const nlmsghdr &message) {
    if (message.nlmsg_type == RTM_DELROUTE) {
        // Routes carry the protocol in the rtmsg header itself; when familyHeaderOf yields no
        // header, the message does not count as ours.
        const auto *route = familyHeaderOf<rtmsg>(message);
        return route && route->rtm_protocol == kRouteProtocol;
    }
    if (message.nlmsg_type != RTM_DELRULE || !familyHeaderOf<fib_rule_hdr>(message))
        return false;
    bool ours = false;
    // Rules carry the protocol as an FRA_PROTOCOL attribute after the fib_rule_hdr; only an
    // attribute that validates as a u8 is read, and the last such one decides.
    forEachAttribute(message, sizeof(fib_rule_hdr), [&](const nlattr &attribute) {
        if (mnl_attr_get_type(&attribute) == FRA_PROTOCOL && mnl_attr_validate(&attribute, MNL_TYPE_U8) == 0)
            ours = mnl_attr_get_u8(&attribute) == kRouteProtocol;
    });
    return ours;
}

} // namespace

std::unique_ptr<RoutingWatch> RoutingWatch::open(std::error_code &error) {
    mnl_socket *socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (!socket) {
        error = {errno, std::system_category()};
        return nullptr;
    }
    const unsigned groups = groupBit(RTNLGRP_IPV4_RULE) | groupBit(RTNLGRP_IPV6_RULE) | groupBit(RTNLGRP_IPV4_ROUTE) |
                            groupBit(RTNLGRP_IPV6_ROUTE);
    static_assert(RTNLGRP_IPV6_RULE < 32);
    if (mnl_socket_bind(socket, groups, MNL_SOCKET_AUTOPID) < 0) {
        error = {errno, std::system_category()};
        mnl_socket_close(socket);
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<RoutingWatch>(new RoutingWatch(socket));
}

RoutingWatch::~RoutingWatch() {
    mnl_socket_close(socket_);
}

int RoutingWatch::descriptor() const {
    return mnl_socket_get_fd(socket_);
}

bool RoutingWatch::drainTaggedDeletions() {
    bool deleted = false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
        if (received < 0) {
            if (errno == EINTR)
                continue;
            // ENOBUFS means the kernel dropped notifications, so a deletion may have been missed;
            // reading then goes on with the same socket.
            if (errno == ENOBUFS) {
                deleted = true; // lost notifications: check the tables
                continue;
            }
            // Any other error also ends the drain with what was found so far.
            return deleted; // EAGAIN: nothing more pending
        }
        int remaining = int(received);
        for (auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data()); mnl_nlmsg_ok(message, remaining);
             message = mnl_nlmsg_next(message, &remaining)) {
            if (taggedDeletion(*message))
                deleted = true;
        }
    }
}

} // namespace brimlo::tun
