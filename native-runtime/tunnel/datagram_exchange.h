#pragma once
// One datagram out through a chain of nodes and the first answer back: how DNS queries travel.
// The packet for the last node is wrapped in a packet for the node before it, and so on.

#include "tunnel/node_credentials.h"
#include "tunnel/target_address.h"
#include "tunnel/tcp_connect.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace brimlo::tunnel {

// The packet for the first node that carries `payload` to `destination` through every node.
std::error_code wrapDatagram(std::span<const NodeEndpoint> hops, const TargetAddress &destination,
                             std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &packet);
// Opens an answer from the first node layer by layer: where it came from and its payload.
// False when any layer does not open.
bool unwrapDatagram(std::span<const NodeEndpoint> hops, std::vector<std::uint8_t> packet, TargetAddress &source,
                    std::vector<std::uint8_t> &payload);

// The payload of the first answer that opens under every node's key. Throws timedOut when no
// such answer arrives within `timeout` (answers that do not open are ignored), nodeUnreachable
// when the first node's name has no address, SocketMarkFailed when the socket cannot be marked.
asio::awaitable<std::vector<std::uint8_t>> exchangeDatagram(std::span<const NodeEndpoint> hops,
                                                            TargetAddress destination,
                                                            std::span<const std::uint8_t> payload,
                                                            std::chrono::milliseconds timeout, OutboundWay way = {});

} // namespace brimlo::tunnel
