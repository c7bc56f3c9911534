#pragma once
// A SOCKS5 CONNECT (no authentication) on an Asio socket, for tests and benchmarks that go
// through a local proxy such as ss-local.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brimlo::testing {

// Connects to the proxy at `proxyPort` and asks it for 127.0.0.1:`targetPort`.
inline asio::awaitable<asio::ip::tcp::socket> socks5Connect(std::uint16_t proxyPort, std::uint16_t targetPort) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    const asio::ip::tcp::endpoint proxy(asio::ip::address_v4::loopback(), proxyPort);
    co_await socket.async_connect(proxy, asio::use_awaitable);
    socket.set_option(asio::ip::tcp::no_delay(true));
    const std::vector<std::uint8_t> request{5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(targetPort >> 8),
                                            std::uint8_t(targetPort & 0xFF)};
    const auto out = asio::buffer(request);
    co_await asio::async_write(socket, out, asio::use_awaitable);
    std::array<std::uint8_t, 2 + 10> reply{};
    const auto in = asio::buffer(reply);
    co_await asio::async_read(socket, in, asio::use_awaitable);
    if (reply[0] != 5 || reply[1] != 0 || reply[2] != 5 || reply[3] != 0 || reply[5] != 1)
        throw std::runtime_error("SOCKS5 proxy refused the request");
    co_return socket;
}

} // namespace brimlo::testing
