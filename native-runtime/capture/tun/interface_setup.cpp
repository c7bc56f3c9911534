/*
 * Builds rtnetlink messages that configure an interface by index and read its state back. Each
 * function fills a NetlinkMessage's family header and attributes, then hands it to the
 * NetlinkSocket: request for changes that need only an acknowledgement, query for lookups whose
 * replies a callback walks. setInterfaceUp may send two requests, in order. readInterface runs a
 * link query and then an address dump that it filters down to the index.
 */
#include "capture/tun/interface_setup.h"

#include "capture/tun/netlink_address.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

namespace brimlo::tun {

std::error_code addInterfaceAddress(NetlinkSocket &netlink, unsigned index, const InterfaceAddress &address) {
    // NLM_F_EXCL makes the kernel refuse an address the interface already has rather than replace
    // it, so adding the same address twice returns an error.
    NetlinkMessage message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    auto *header = message.familyHeader<ifaddrmsg>();
    header->ifa_prefixlen = address.prefixLength;
    header->ifa_scope = RT_SCOPE_UNIVERSE;
    header->ifa_index = index;
    putAddressAttribute(message.header(), IFA_ADDRESS, address.address);
    // For IPv4 the same address goes in both IFA_ADDRESS and IFA_LOCAL, which the kernel reads as
    // a local address with no separate peer.
    if (address.address.is_v4()) {
        header->ifa_family = AF_INET;
        putAddressAttribute(message.header(), IFA_LOCAL, address.address);
    } else {
        header->ifa_family = AF_INET6;
        // NODAD is set both in the header's flag byte and in the IFA_FLAGS attribute, the two
        // places the kernel reads address flags from.
        header->ifa_flags = IFA_F_NODAD;
        mnl_attr_put_u32(message.header(), IFA_FLAGS, IFA_F_NODAD);
    }
    return netlink.request(message);
}

std::error_code setInterfaceUp(NetlinkSocket &netlink, unsigned index, std::uint32_t mtu, bool ipv6LinkLocal) {
    // The address generation mode only counts when set before the link comes up, and the kernel
    // applies it after the flags within one request: so a request of its own, first.
    if (!ipv6LinkLocal) {
        NetlinkMessage message(RTM_NEWLINK, 0);
        auto *header = message.familyHeader<ifinfomsg>();
        header->ifi_family = AF_UNSPEC;
        header->ifi_index = int(index);
        nlattr *specific = mnl_attr_nest_start(message.header(), IFLA_AF_SPEC);
        nlattr *inet6 = mnl_attr_nest_start(message.header(), AF_INET6);
        // IN6_ADDR_GEN_MODE_NONE tells the kernel to generate no link-local address for this link.
        mnl_attr_put_u8(message.header(), IFLA_INET6_ADDR_GEN_MODE, IN6_ADDR_GEN_MODE_NONE);
        mnl_attr_nest_end(message.header(), inet6);
        mnl_attr_nest_end(message.header(), specific);
        if (const std::error_code error = netlink.request(message))
            return error;
    }
    NetlinkMessage message(RTM_NEWLINK, 0);
    auto *header = message.familyHeader<ifinfomsg>();
    header->ifi_family = AF_UNSPEC;
    header->ifi_index = int(index);
    header->ifi_flags = IFF_UP;
    // ifi_change limits the request to the up flag, so the link's other flags stay as they are.
    header->ifi_change = IFF_UP;
    mnl_attr_put_u32(message.header(), IFLA_MTU, mtu);
    return netlink.request(message);
}

std::error_code isLocalAddress(NetlinkSocket &netlink, const asio::ip::address &address, bool &local) {
    local = false;
    NetlinkMessage message(RTM_GETROUTE, 0);
    auto *header = message.familyHeader<rtmsg>();
    header->rtm_family = address.is_v4() ? AF_INET : AF_INET6;
    // A host-length destination asks the kernel which route it would pick for exactly this
    // address, as a route get does.
    header->rtm_dst_len = address.is_v4() ? 32 : 128;
    putAddressAttribute(message.header(), RTA_DST, address);
    const std::error_code error = netlink.query(message, [&](const nlmsghdr &reply) {
        const auto *route = familyHeaderOf<rtmsg>(reply);
        // Each reply overwrites `local`, so the last route reply decides; an RTN_LOCAL route means
        // the address is delivered on this machine.
        local = reply.nlmsg_type == RTM_NEWROUTE && route && route->rtm_type == RTN_LOCAL;
    });
    // No route at all is an answer too: not (yet) local.
    return error == std::errc::network_unreachable ? std::error_code() : error;
}

std::error_code readInterface(NetlinkSocket &netlink, unsigned index, InterfaceState &state) {
    // The state starts empty, so nothing from an earlier read survives into this one.
    state = {};
    NetlinkMessage link(RTM_GETLINK, 0);
    auto *linkHeader = link.familyHeader<ifinfomsg>();
    linkHeader->ifi_family = AF_UNSPEC;
    linkHeader->ifi_index = int(index);
    std::error_code error = netlink.query(link, [&](const nlmsghdr &message) {
        if (message.nlmsg_type != RTM_NEWLINK)
            return;
        const auto *info = familyHeaderOf<ifinfomsg>(message);
        if (!info)
            return;
        state.up = info->ifi_flags & IFF_UP;
        forEachAttribute(message, sizeof(ifinfomsg), [&](const nlattr &attribute) {
            // The MTU is taken only from an attribute that validates as 32 bits; without one it
            // stays 0.
            if (mnl_attr_get_type(&attribute) == IFLA_MTU && mnl_attr_validate(&attribute, MNL_TYPE_U32) == 0)
                state.mtu = mnl_attr_get_u32(&attribute);
        });
    });
    if (error)
        return error;

    NetlinkMessage addresses(RTM_GETADDR, NLM_F_DUMP);
    // The dump returns every address of every interface and family; the callback keeps only those
    // with this index.
    addresses.familyHeader<ifaddrmsg>()->ifa_family = AF_UNSPEC;
    return netlink.query(addresses, [&](const nlmsghdr &message) {
        if (message.nlmsg_type != RTM_NEWADDR)
            return;
        const auto *info = familyHeaderOf<ifaddrmsg>(message);
        if (!info || info->ifa_index != index)
            return;
        // IFA_LOCAL is the interface's own IPv4 address (IFA_ADDRESS may be the peer's).
        asio::ip::address found;
        forEachAttribute(message, sizeof(ifaddrmsg), [&](const nlattr &attribute) {
            const auto type = mnl_attr_get_type(&attribute);
            // IFA_LOCAL always wins. IFA_ADDRESS is used only while nothing has been found, which
            // covers addresses that carry no IFA_LOCAL. value_or(found) keeps the earlier value
            // when an attribute does not parse.
            if (type == IFA_LOCAL || (type == IFA_ADDRESS && found.is_unspecified()))
                found = addressAttribute(attribute, info->ifa_family).value_or(found);
        });
        if (!found.is_unspecified())
            state.addresses.push_back({found, info->ifa_prefixlen});
    });
}

} // namespace brimlo::tun
