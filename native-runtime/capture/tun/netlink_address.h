#pragma once
// IP addresses in rtnetlink attributes: 4 bytes for IPv4, 16 for IPv6, in network order.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>

struct nlattr;
struct nlmsghdr;

namespace brimlo::tun {

void putAddressAttribute(nlmsghdr *header, std::uint16_t type, const asio::ip::address &address);
// None when the attribute's size does not fit the family (AF_INET or AF_INET6).
std::optional<asio::ip::address> addressAttribute(const nlattr &attribute, std::uint8_t family);

} // namespace brimlo::tun
