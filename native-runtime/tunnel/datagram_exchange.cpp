#include "tunnel/datagram_exchange.h"

#include "dataplane/socket_inheritance.h"
#include "tunnel/datagram_cipher.h"
#include "tunnel/tunnel_error.h"

#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace brimlo::tunnel {

namespace {

struct Exchange {
    explicit Exchange(const asio::any_io_executor &executor) : socket(executor), timer(executor) {}
    asio::ip::udp::socket socket;
    asio::steady_timer timer;
    bool timedOut = false;
};

} // namespace

std::error_code wrapDatagram(std::span<const NodeEndpoint> hops, const TargetAddress &destination,
                             std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &packet) {
    // Innermost layer first: the last node's packet names the destination.
    std::vector<std::uint8_t> inner(payload.begin(), payload.end());
    for (std::size_t index = hops.size(); index-- > 0;) {
        const TargetAddress next =
            index + 1 < hops.size() ? TargetAddress{hops[index + 1].host, hops[index + 1].port} : destination;
        std::vector<std::uint8_t> wrapped;
        if (const std::error_code error =
                sealDatagram(hops[index].credentials.method, hops[index].credentials.masterKey, next, inner, wrapped))
            return error;
        inner = std::move(wrapped);
    }
    packet = std::move(inner);
    return {};
}

bool unwrapDatagram(std::span<const NodeEndpoint> hops, std::vector<std::uint8_t> packet, TargetAddress &source,
                    std::vector<std::uint8_t> &payload) {
    for (const NodeEndpoint &hop : hops) {
        OpenedDatagram opened;
        if (openDatagram(hop.credentials.method, hop.credentials.masterKey, packet, opened))
            return false;
        source = opened.address;
        packet = std::move(opened.payload);
    }
    payload = std::move(packet);
    return true;
}

asio::awaitable<std::vector<std::uint8_t>> exchangeDatagram(std::span<const NodeEndpoint> hops,
                                                            TargetAddress destination,
                                                            std::span<const std::uint8_t> payload,
                                                            std::chrono::milliseconds timeout) {
    if (hops.empty())
        throw std::invalid_argument("a tunnel needs at least one node");
    std::vector<std::uint8_t> packet;
    if (const std::error_code error = wrapDatagram(hops, destination, payload, packet))
        throw std::system_error(error);

    const auto executor = co_await asio::this_coro::executor;
    std::error_code error;
    asio::ip::udp::resolver resolver(executor);
    asio::ip::udp::resolver::results_type endpoints;
    {
        const std::string service = std::to_string(hops.front().port);
        auto token = asio::redirect_error(asio::use_awaitable, error);
        endpoints = co_await resolver.async_resolve(hops.front().host, service,
                                                    asio::ip::udp::resolver::numeric_service, token);
    }
    if (error || endpoints.empty())
        throw std::system_error(TunnelErrc::nodeUnreachable);
    const asio::ip::udp::endpoint node = endpoints.begin()->endpoint();

    auto exchange = std::make_shared<Exchange>(executor);
    exchange->socket.open(node.protocol());
    runtime_service::keepFromChildren(exchange->socket);
    exchange->timer.expires_after(timeout);
    exchange->timer.async_wait([exchange](std::error_code waitError) {
        if (waitError)
            return;
        exchange->timedOut = true;
        std::error_code ignored;
        exchange->socket.close(ignored);
    });
    {
        const auto out = asio::buffer(packet);
        auto token = asio::redirect_error(asio::use_awaitable, error);
        co_await exchange->socket.async_send_to(out, node, token);
    }
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    std::vector<std::uint8_t> answer;
    while (!error) {
        asio::ip::udp::endpoint source;
        const auto into = asio::buffer(buffer);
        auto token = asio::redirect_error(asio::use_awaitable, error);
        const std::size_t received = co_await exchange->socket.async_receive_from(into, source, token);
        if (error || source != node)
            continue;
        std::vector<std::uint8_t> reply(buffer.begin(), buffer.begin() + std::ptrdiff_t(received));
        TargetAddress answeredBy;
        if (unwrapDatagram(hops, std::move(reply), answeredBy, answer)) {
            exchange->timer.cancel();
            co_return answer;
        }
    }
    exchange->timer.cancel();
    if (exchange->timedOut)
        throw std::system_error(TunnelErrc::timedOut);
    throw std::system_error(error);
}

} // namespace brimlo::tunnel
