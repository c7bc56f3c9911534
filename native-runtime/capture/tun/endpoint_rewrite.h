#pragma once
// Rewrites a TCP or UDP packet's source or destination (address and port) in place, the way a
// NAT steers a captured connection to a local listener and its replies back. The IPv4 header
// checksum and the TCP or UDP checksum are updated incrementally (RFC 1624), not recomputed, so
// the cost does not grow with the payload and a checksum that was wrong stays wrong.

#include "capture/tun/packet_error.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <span>

namespace brimlo::tun {

enum class EndpointSide : std::uint8_t { source, destination };

// The address must be of the packet's family. A UDP checksum of zero (none) is left zero.
PacketError rewriteEndpoint(std::span<std::uint8_t> packet, EndpointSide side, const asio::ip::address &address,
                            std::uint16_t port);

} // namespace brimlo::tun
