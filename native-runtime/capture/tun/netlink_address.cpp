/*
 * Converts between asio addresses and raw rtnetlink attribute payloads, copying the address bytes
 * in the network order asio gives them.
 */
#include "capture/tun/netlink_address.h"

#include <libmnl/libmnl.h>
#include <sys/socket.h>

#include <algorithm>

namespace brimlo::tun {

void putAddressAttribute(nlmsghdr *header, std::uint16_t type, const asio::ip::address &address) {
    if (address.is_v4()) {
        const auto raw = address.to_v4().to_bytes();
        mnl_attr_put(header, type, raw.size(), raw.data());
    } else {
        const auto raw = address.to_v6().to_bytes();
        mnl_attr_put(header, type, raw.size(), raw.data());
    }
}

std::optional<asio::ip::address> addressAttribute(const nlattr &attribute, std::uint8_t family) {
    const auto *bytes = static_cast<const std::uint8_t *>(mnl_attr_get_payload(&attribute));
    const std::size_t size = mnl_attr_get_payload_len(&attribute);
    // The family comes from the message's family header, so a 16-byte payload under AF_INET, or
    // any other size, gives none rather than a misread address.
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
    return std::nullopt;
}

} // namespace brimlo::tun
