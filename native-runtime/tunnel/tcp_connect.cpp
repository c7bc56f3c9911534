/*
 * Opens outbound TCP connections under a single deadline. The host-name form turns a literal
 * straight into an endpoint, or looks the name up through addressesWithin(), and then passes the
 * time left to the endpoint form, which tries the endpoints through the runtime's connectEach().
 * Both time-outs use a steady_timer whose handler shares a heap-held attempt object with the
 * coroutine. On expiry the handler marks the attempt and stops the lookup or closes the socket.
 * The coroutine checks that mark before any error, so the abort the timer causes is reported as
 * timedOut.
 */
#include "tunnel/tcp_connect.h"

#include "dataplane/routing/outbound.h"
#include "tunnel/tunnel_error.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace brimlo::tunnel {

namespace {

// Shared with the timer's handler, which may run after the coroutine has moved on.
struct ConnectAttempt {
    explicit ConnectAttempt(const asio::any_io_executor &executor) : socket(executor), timer(executor) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    bool timedOut = false;
};

// Shared with the timer's handler in the same way as ConnectAttempt; `cancel` holds the lookup's
// stop function, and only while the lookup runs.
struct LookupAttempt {
    explicit LookupAttempt(const asio::any_io_executor &executor) : timer(executor) {}
    asio::steady_timer timer;
    runtime_service::NameResolver::Cancel cancel;
    bool timedOut = false;
};

// Wraps the callback-style connectEach() in an asio completion token so it can be co_awaited; the
// endpoint that the callback receives is dropped.
template <typename Token>
auto asyncConnectEach(asio::ip::tcp::socket &socket, std::vector<asio::ip::tcp::endpoint> endpoints,
                      runtime_service::OutboundSocketOptions sockets, Token &&token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [&socket](auto handler, std::vector<asio::ip::tcp::endpoint> endpoints,
                  runtime_service::OutboundSocketOptions sockets) {
            // Moving the handler into a shared_ptr keeps the lambda given to connectEach()
            // copyable even when the handler is move-only; the handler is called by moving out of
            // it.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            runtime_service::connectEach(socket, std::move(endpoints), sockets,
                                         [shared](const std::error_code &error, const asio::ip::tcp::endpoint &) {
                                             std::move(*shared)(error);
                                         });
        },
        token, std::move(endpoints), sockets);
}

} // namespace

asio::awaitable<runtime_service::Addresses> addressesWithin(LookupStart start, std::chrono::milliseconds timeout) {
    const auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<LookupAttempt>(executor);
    attempt->timer.expires_after(timeout);
    // An error here means the timer was cancelled after the lookup ended; only a real expiry marks
    // the attempt and stops the lookup.
    attempt->timer.async_wait([attempt](std::error_code error) {
        if (error)
            return;
        attempt->timedOut = true;
        // Moved out so that the stop function runs at most once, and does not run at all once the
        // coroutine has cleared it.
        if (const auto cancel = std::move(attempt->cancel))
            cancel();
    });
    std::error_code error;
    runtime_service::Addresses addresses;
    {
        // `start` returns the lookup's stop function, which is stored in the shared attempt where
        // the timer can reach it.
        auto begin = [attempt, start = std::move(start)](runtime_service::NameResolver::Handler done) {
            attempt->cancel = start(std::move(done));
        };
        auto token = asio::redirect_error(asio::use_awaitable, error);
        auto lookup = runtime_service::asyncAddresses(std::move(begin), token);
        addresses = co_await std::move(lookup);
    }
    // Cleared before the timer is cancelled, so a timer handler that is already queued finds no
    // lookup to stop.
    attempt->cancel = nullptr;
    attempt->timer.cancel();
    // Checked before `error`: whatever a lookup cut short by the timer returns, the result is
    // reported as timedOut.
    if (attempt->timedOut)
        throw std::system_error(TunnelErrc::timedOut);
    if (error)
        throw std::system_error(error);
    co_return addresses;
}

asio::awaitable<asio::ip::tcp::socket> connectTcp(std::string host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout, OutboundWay way) {
    const auto executor = co_await asio::this_coro::executor;
    const auto startedAt = std::chrono::steady_clock::now();
    std::vector<asio::ip::tcp::endpoint> endpoints;
    std::error_code error;
    const auto literal = asio::ip::make_address(host, error);
    if (!error) {
        endpoints.emplace_back(literal, port);
    } else {
        // With no resolver in `way`, one is made for this connection from the same socket options
        // that the connect uses.
        if (!way.resolver) {
            runtime_service::ResolverOptions options;
            options.sockets = way.sockets;
            way.resolver = runtime_service::makeResolver(executor, options);
        }
        auto resolver = way.resolver;
        LookupStart start = [resolver, executor, host](runtime_service::NameResolver::Handler done) {
            return resolver->resolve(executor, host, std::move(done));
        };
        auto lookup = addressesWithin(std::move(start), timeout);
        const runtime_service::Addresses addresses = co_await std::move(lookup);
        for (const auto &address : addresses)
            endpoints.emplace_back(address, port);
    }
    // Lookup time counts against the same budget: a 10000 ms time-out with 3200 ms spent on the
    // lookup leaves 6800 ms for connecting, and a lookup that used all of it ends here without a
    // connect.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt);
    if (spent >= timeout)
        throw std::system_error(TunnelErrc::timedOut);
    const std::chrono::milliseconds left = timeout - spent;
    auto connect = connectTcp(std::move(endpoints), left, way.sockets);
    auto socket = co_await std::move(connect);
    co_return socket;
}

asio::awaitable<asio::ip::tcp::socket> connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints,
                                                  std::chrono::milliseconds timeout,
                                                  runtime_service::OutboundSocketOptions sockets) {
    const auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<ConnectAttempt>(executor);
    attempt->timer.expires_after(timeout);
    // On expiry the socket is closed, which ends the pending connect; the shared attempt keeps the
    // socket object alive for this handler after the coroutine has moved on.
    attempt->timer.async_wait([attempt](std::error_code error) {
        if (error)
            return;
        attempt->timedOut = true;
        std::error_code ignored;
        attempt->socket.close(ignored);
    });

    std::error_code error;
    {
        auto token = asio::redirect_error(asio::use_awaitable, error);
        auto connect = asyncConnectEach(attempt->socket, std::move(endpoints), sockets, token);
        co_await std::move(connect);
    }
    // A handler that has already run has set timedOut, and timedOut is reported ahead of the
    // connect error.
    attempt->timer.cancel();
    if (attempt->timedOut)
        throw std::system_error(TunnelErrc::timedOut);
    if (error)
        throw std::system_error(error);
    // Moved out of the shared attempt, so a timer handler that runs late closes only the
    // moved-from socket.
    co_return std::move(attempt->socket);
}

} // namespace brimlo::tunnel
