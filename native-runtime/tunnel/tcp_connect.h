#pragma once
// Opens a TCP connection to a host name or address with a time-out that covers the lookup too.
// Names go through the runtime's resolver, once; sockets are prepared as every outbound socket.

#include "dataplane/routing/name_resolver.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brimlo::tunnel {

// How nodes and targets are reached from this machine.
struct OutboundWay {
    // Looks up names; none makes the runtime's resolver for the one connection (tests).
    std::shared_ptr<runtime_service::NameResolver> resolver;
    runtime_service::OutboundSocketOptions sockets;
};

// The addresses a lookup started by `start` finds, cutting it short when `timeout` passes first
// (throws timedOut). Lookup failures are thrown as they come (NameNotFound and the like).
using LookupStart = std::function<runtime_service::NameResolver::Cancel(runtime_service::NameResolver::Handler)>;
asio::awaitable<runtime_service::Addresses> addressesWithin(LookupStart start, std::chrono::milliseconds timeout);

// Tries every address `host` has in turn. Throws the last connect error, the lookup's error,
// SocketMarkFailed, or timedOut when `timeout` passes first.
asio::awaitable<asio::ip::tcp::socket> connectTcp(std::string host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout, OutboundWay way = {});
// The same with the addresses already known: exactly these are tried, in order.
asio::awaitable<asio::ip::tcp::socket> connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints,
                                                  std::chrono::milliseconds timeout,
                                                  runtime_service::OutboundSocketOptions sockets = {});

} // namespace brimlo::tunnel
