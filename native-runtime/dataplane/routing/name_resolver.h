#pragma once
// Names to addresses, one lookup per call. Whoever asks takes its decision on the addresses it
// got and connects to exactly those: a second lookup of the same name may answer otherwise
// (DNS rebinding).
//
// The runtime's resolver is c-ares driven by Asio on the I/O context that asks: lookups run in
// parallel on the context's own thread (no thread per lookup, nothing to join at stop), each
// with a time-out; the hosts file comes first, then the servers of resolv.conf (or the ones
// given); A and AAAA both. Its sockets are prepared like every other outbound socket (marked
// when a mark is set). This machine's own names never go to DNS.

#include "dataplane/routing/outbound_socket.h"

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace brimlo::runtime_service {

using Addresses = std::vector<asio::ip::address>;

class NameResolver {
public:
    using Handler = std::function<void(const std::error_code &, Addresses)>;
    // Cuts one lookup short: its handler gets operation_aborted, unless it has run already.
    // Harmless after the lookup ended.
    using Cancel = std::function<void()>;

    virtual ~NameResolver() = default;
    // Calls `handler` once, on `executor`: the addresses (IPv4 first), or OutboundError::NameNotFound,
    // LookupTimedOut, SocketMarkFailed, or operation_aborted when cancelled. `executor`'s context
    // must outlive the lookup, or cancel it first.
    virtual Cancel resolve(const asio::any_io_executor &executor, const std::string &name, Handler handler) = 0;
    // Ends every running lookup with operation_aborted (a data plane that stops).
    virtual void cancelAll() {}
};

struct ResolverOptions {
    // DNS servers to ask instead of those of resolv.conf (tests).
    std::vector<asio::ip::udp::endpoint> servers;
    // For a whole lookup, every server and retry included.
    std::chrono::milliseconds timeout{std::chrono::seconds(5)};
    OutboundSocketOptions sockets;
};

// The runtime's resolver, living on `home` (an io_context's executor). Calls from another thread
// are handed to `home`. Destroy it before its context.
std::shared_ptr<NameResolver> makeResolver(const asio::any_io_executor &home, ResolverOptions options = {});

// An operation that reports through a NameResolver::Handler, as an Asio operation (for
// coroutines: `co_await asyncAddresses(start, use_awaitable)`). `start` is called at once with
// the handler to report to, which may be called before `start` returns: the completion is
// posted, so it never runs inside the initiation.
template <typename Token, typename Start>
auto asyncAddresses(Start start, Token &&token) {
    return asio::async_initiate<Token, void(std::error_code, Addresses)>(
        [](auto handler, Start start) {
            const auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared, executor](const std::error_code &error, Addresses addresses) {
                asio::post(executor, [shared, error, addresses = std::move(addresses)]() mutable {
                    std::move(*shared)(error, std::move(addresses));
                });
            });
        },
        token, std::move(start));
}

} // namespace brimlo::runtime_service
