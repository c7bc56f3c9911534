/*
 * Sends one datagram through a chain of nodes and waits for the first reply that opens under every
 * hop's key. wrapDatagram seals from the last hop outward, each layer naming the next hop, or the
 * destination for the last hop; unwrapDatagram peels the layers from the first hop onward.
 * exchangeDatagram wraps the payload, resolves the first hop if its host is not a literal address,
 * and sends on a fresh outbound socket. It then receives until a reply unwraps or a timer closes
 * the socket.
 */
#include "tunnel/datagram_exchange.h"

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

// Shared by the coroutine and the timer handler, so the socket outlives whichever of them finishes
// last; timedOut separates a close by the deadline from any other receive error.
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
    // Counts down from hops.size() - 1 to 0 without unsigned wrap. With three hops, index 2 seals
    // naming the destination, index 1 seals naming hop 2, and index 0 seals naming hop 1.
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

// The packet is taken by value so each opened payload can replace it; source ends up as the
// address found in the last layer opened.
bool unwrapDatagram(std::span<const NodeEndpoint> hops, std::vector<std::uint8_t> packet, TargetAddress &source,
                    std::vector<std::uint8_t> &payload) {
    for (const NodeEndpoint &hop : hops) {
        OpenedDatagram opened;
        // A single layer that fails to open rejects the whole reply.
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
                                                            std::chrono::milliseconds timeout, OutboundWay way) {
    if (hops.empty())
        throw std::invalid_argument("a tunnel needs at least one node");
    std::vector<std::uint8_t> packet;
    // A target that the address header cannot carry surfaces as a thrown system_error before any
    // socket is opened.
    if (const std::error_code error = wrapDatagram(hops, destination, payload, packet))
        throw std::system_error(error);

    const auto executor = co_await asio::this_coro::executor;
    const auto startedAt = std::chrono::steady_clock::now();
    std::error_code error;
    // A literal IP skips the lookup; only a name falls into the branch below, which creates a
    // resolver with the way's socket options if none was given.
    asio::ip::address nodeAddress = asio::ip::make_address(hops.front().host, error);
    if (error) {
        if (!way.resolver) {
            runtime_service::ResolverOptions options;
            options.sockets = way.sockets;
            way.resolver = runtime_service::makeResolver(executor, options);
        }
        auto resolver = way.resolver;
        const std::string host = hops.front().host;
        // Captures its values by copy so the lookup can run after this frame moves on.
        LookupStart start = [resolver, executor, host](runtime_service::NameResolver::Handler done) {
            return resolver->resolve(executor, host, std::move(done));
        };
        try {
            auto lookup = addressesWithin(std::move(start), timeout);
            const runtime_service::Addresses addresses = co_await std::move(lookup);
            nodeAddress = addresses.front();
        } catch (const std::system_error &failure) {
            // A lookup time-out passes through unchanged; any other lookup failure becomes
            // nodeUnreachable.
            if (failure.code() == TunnelErrc::timedOut)
                throw;
            throw std::system_error(TunnelErrc::nodeUnreachable);
        }
        error.clear();
    }
    const asio::ip::udp::endpoint node(nodeAddress, hops.front().port);
    // Lookup time is charged to the same budget: with a 2000 ms timeout and a 300 ms lookup, the
    // timer below gets 1700 ms.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt);
    if (spent >= timeout)
        throw std::system_error(TunnelErrc::timedOut);

    auto exchange = std::make_shared<Exchange>(executor);
    if (const std::error_code opened = runtime_service::openOutbound(exchange->socket, node.protocol(), way.sockets))
        throw std::system_error(opened);
    exchange->timer.expires_after(timeout - spent);
    // A cancelled wait returns without touching anything. On expiry the handler closes the socket,
    // so the pending receive fails and the loop below ends.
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
        // A send error lands in error, which skips the receive loop and is thrown below.
        co_await exchange->socket.async_send_to(out, node, token);
    }
    // 64 KiB holds the largest possible UDP datagram.
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    std::vector<std::uint8_t> answer;
    while (!error) {
        asio::ip::udp::endpoint source;
        const auto into = asio::buffer(buffer);
        auto token = asio::redirect_error(asio::use_awaitable, error);
        const std::size_t received = co_await exchange->socket.async_receive_from(into, source, token);
        // A receive error ends the loop through its condition, while datagrams from any endpoint
        // other than the first node are ignored.
        if (error || source != node)
            continue;
        std::vector<std::uint8_t> reply(buffer.begin(), buffer.begin() + std::ptrdiff_t(received));
        TargetAddress answeredBy;
        // Replies that do not unwrap are dropped and the wait goes on until the deadline.
        if (unwrapDatagram(hops, std::move(reply), answeredBy, answer)) {
            exchange->timer.cancel();
            co_return answer;
        }
    }
    // Cancelled on every exit, so a later expiry cannot close anything; timedOut then picks which
    // error is thrown.
    exchange->timer.cancel();
    if (exchange->timedOut)
        throw std::system_error(TunnelErrc::timedOut);
    throw std::system_error(error);
}

} // namespace brimlo::tunnel
