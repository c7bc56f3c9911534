#include "tunnel/tcp_connect.h"

#include "dataplane/socket_inheritance.h"
#include "tunnel/tunnel_error.h"

#include <asio/connect.hpp>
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

} // namespace

asio::awaitable<asio::ip::tcp::socket> connectTcp(std::string host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout) {
    const auto executor = co_await asio::this_coro::executor;
    const auto startedAt = std::chrono::steady_clock::now();
    std::error_code error;
    asio::ip::tcp::resolver::results_type results;
    asio::ip::tcp::resolver resolver(executor);
    {
        const std::string service = std::to_string(port);
        auto token = asio::redirect_error(asio::use_awaitable, error);
        results = co_await resolver.async_resolve(host, service, asio::ip::tcp::resolver::numeric_service, token);
    }
    if (error)
        throw std::system_error(error);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt);
    if (spent >= timeout)
        throw std::system_error(TunnelErrc::timedOut);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto &entry : results)
        endpoints.push_back(entry.endpoint());
    auto socket = co_await connectTcp(std::move(endpoints), timeout - spent);
    co_return socket;
}

asio::awaitable<asio::ip::tcp::socket> connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints,
                                                  std::chrono::milliseconds timeout) {
    const auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<ConnectAttempt>(executor);
    attempt->timer.expires_after(timeout);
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
        co_await asio::async_connect(attempt->socket, endpoints, token);
    }
    attempt->timer.cancel();
    if (attempt->timedOut)
        throw std::system_error(TunnelErrc::timedOut);
    if (error)
        throw std::system_error(error);
    runtime_service::keepFromChildren(attempt->socket);
    co_return std::move(attempt->socket);
}

} // namespace brimlo::tunnel
