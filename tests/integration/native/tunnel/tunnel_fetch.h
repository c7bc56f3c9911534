#pragma once
// Through the tunnel over the given hops: a stream read to its end, and one datagram exchange.

#include "support/loopback_servers.h"
#include "tunnel/datagram_exchange.h"
#include "tunnel/tunnel_dialer.h"

#include <chrono>

#include <cstdint>
#include <memory>
#include <vector>

namespace brimlo::testing {

inline asio::awaitable<std::vector<std::uint8_t>> fetch(std::vector<tunnel::NodeEndpoint> hops,
                                                        tunnel::TargetAddress destination,
                                                        tunnel::TunnelTimeouts timeouts = {}) {
    std::unique_ptr<tunnel::ByteStream> stream = co_await tunnel::openTunnelStream(hops, destination, timeouts);
    std::vector<std::uint8_t> received = co_await fetchThrough(*stream);
    co_return received;
}

// Sends one datagram to the destination and returns the answer (five seconds at most).
inline asio::awaitable<std::vector<std::uint8_t>> exchange(std::vector<tunnel::NodeEndpoint> hops,
                                                           tunnel::TargetAddress destination,
                                                           std::vector<std::uint8_t> payload) {
    using namespace std::chrono_literals;
    std::vector<std::uint8_t> answer = co_await tunnel::exchangeDatagram(hops, destination, payload, 5s);
    co_return answer;
}

} // namespace brimlo::testing
