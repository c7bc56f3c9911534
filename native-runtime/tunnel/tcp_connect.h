#pragma once
// Opens a TCP connection to a host name or address with a time-out.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brimlo::tunnel {

// Tries every resolved address in turn. Throws the last connect error, host_not_found from
// the resolver, or timedOut when `timeout` passes first.
asio::awaitable<asio::ip::tcp::socket> connectTcp(std::string host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout);
// The same with the addresses already known: exactly these are tried, in order.
asio::awaitable<asio::ip::tcp::socket> connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints,
                                                  std::chrono::milliseconds timeout);

} // namespace brimlo::tunnel
