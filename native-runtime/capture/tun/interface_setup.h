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
// Brings the link up with its MTU. Without `ipv6LinkLocal` the kernel gives it no fe80::
// address: nothing on a tun link needs one.
std::error_code setInterfaceUp(NetlinkSocket &netlink, unsigned index, std::uint32_t mtu, bool ipv6LinkLocal);
// Whether a lookup from this machine delivers `address` locally. IPv6 addresses become usable
// a moment after the link is up (the kernel finishes them in a work queue), so set-up waits for this.
std::error_code isLocalAddress(NetlinkSocket &netlink, const asio::ip::address &address, bool &local);

struct InterfaceState {
    bool up = false;
    std::uint32_t mtu = 0;
    std::vector<InterfaceAddress> addresses;
};
std::error_code readInterface(NetlinkSocket &netlink, unsigned index, InterfaceState &state);

} // namespace brimlo::tun
