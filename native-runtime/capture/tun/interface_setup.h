#pragma once
// What TUN capture sets on its own interface through rtnetlink: addresses, MTU and the up flag,
// each confirmed by reading the interface back rather than trusting the acknowledgement alone.

#include "capture/tun/netlink_socket.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <system_error>
#include <vector>

namespace brimlo::tun {

struct InterfaceAddress {
    asio::ip::address address;
    std::uint8_t prefixLength = 0;
    friend bool operator==(const InterfaceAddress &, const InterfaceAddress &) = default;
};

// Adds an address; an IPv6 one skips duplicate address detection (nobody else is on a tun link,
// and a tentative address could not be used at once).
std::error_code addInterfaceAddress(NetlinkSocket &netlink, unsigned index, const InterfaceAddress &address);
std::error_code setInterfaceUp(NetlinkSocket &netlink, unsigned index, std::uint32_t mtu);

struct InterfaceState {
    bool up = false;
    std::uint32_t mtu = 0;
    std::vector<InterfaceAddress> addresses;
};
std::error_code readInterface(NetlinkSocket &netlink, unsigned index, InterfaceState &state);

} // namespace brimlo::tun
