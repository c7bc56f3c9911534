#include "capture/tun/interface_setup.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

namespace brimlo::tun {
namespace {

asio::ip::address addressFrom(const nlattr *attribute, std::uint8_t family) {
    const auto *bytes = static_cast<const std::uint8_t *>(mnl_attr_get_payload(attribute));
    const std::size_t size = mnl_attr_get_payload_len(attribute);
    if (family == AF_INET && size == 4) {
        asio::ip::address_v4::bytes_type raw;
        std::copy_n(bytes, raw.size(), raw.begin());
        return asio::ip::address_v4(raw);
    }
    if (family == AF_INET6 && size == 16) {
        asio::ip::address_v6::bytes_type raw;
        std::copy_n(bytes, raw.size(), raw.begin());
        return asio::ip::address_v6(raw);
    }
    return {};
}

} // namespace

std::error_code addInterfaceAddress(NetlinkSocket &netlink, unsigned index, const InterfaceAddress &address) {
    NetlinkMessage message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    auto *header = message.familyHeader<ifaddrmsg>();
    header->ifa_prefixlen = address.prefixLength;
    header->ifa_scope = RT_SCOPE_UNIVERSE;
    header->ifa_index = index;
    if (address.address.is_v4()) {
        header->ifa_family = AF_INET;
        const auto raw = address.address.to_v4().to_bytes();
        mnl_attr_put(message.header(), IFA_LOCAL, raw.size(), raw.data());
        mnl_attr_put(message.header(), IFA_ADDRESS, raw.size(), raw.data());
    } else {
        header->ifa_family = AF_INET6;
        header->ifa_flags = IFA_F_NODAD;
        const auto raw = address.address.to_v6().to_bytes();
        mnl_attr_put(message.header(), IFA_ADDRESS, raw.size(), raw.data());
        mnl_attr_put_u32(message.header(), IFA_FLAGS, IFA_F_NODAD);
    }
    return netlink.request(message);
}

std::error_code setInterfaceUp(NetlinkSocket &netlink, unsigned index, std::uint32_t mtu) {
    NetlinkMessage message(RTM_NEWLINK, 0);
    auto *header = message.familyHeader<ifinfomsg>();
    header->ifi_family = AF_UNSPEC;
    header->ifi_index = int(index);
    header->ifi_flags = IFF_UP;
    header->ifi_change = IFF_UP;
    mnl_attr_put_u32(message.header(), IFLA_MTU, mtu);
    return netlink.request(message);
}

std::error_code readInterface(NetlinkSocket &netlink, unsigned index, InterfaceState &state) {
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
            if (mnl_attr_get_type(&attribute) == IFLA_MTU && mnl_attr_validate(&attribute, MNL_TYPE_U32) == 0)
                state.mtu = mnl_attr_get_u32(&attribute);
        });
    });
    if (error)
        return error;

    NetlinkMessage addresses(RTM_GETADDR, NLM_F_DUMP);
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
            if (type == IFA_LOCAL || (type == IFA_ADDRESS && found.is_unspecified()))
                found = addressFrom(&attribute, info->ifa_family);
        });
        if (!found.is_unspecified())
            state.addresses.push_back({found, info->ifa_prefixlen});
    });
}

} // namespace brimlo::tun
