/*
 * Connects the runtime's outbound interface to a tunnel route. open() first settles the exit-side
 * target through exitTarget(), then dials the hops in a coroutine and hands back the stream
 * wrapped in RouteWatchedStream, which reports route failures until its owner closes it.
 * openDatagrams() returns a channel that wraps each datagram for the hops, sends it to the entry
 * node's address over one UDP socket, and delivers replies from that address. A target is looked
 * up on this machine only for peer traffic, when the exit is this machine and the target has no
 * address; in every other case it goes out as given.
 */
#include "tunnel/tunnel_outbound.h"

#include "tunnel/byte_stream.h"
#include "tunnel/datagram_exchange.h"
#include "tunnel/tunnel_error.h"

#include <asio/co_spawn.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <array>

namespace brimlo::tunnel {

namespace {

using runtime_service::Target;

// Keeps the code of a system_error; any other exception becomes io_error, so the callers always
// get an error_code.
std::error_code errorOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error &error) {
        return error.code();
    } catch (...) {
        return std::make_error_code(std::errc::io_error);
    }
}

TargetAddress addressOf(const Target &target) {
    return {target.address ? target.address->to_string() : target.host, target.port};
}

// A routed stream that reports failures of the route itself as they happen, so the control
// plane can show them; once closed by its owner, its failures are the owner's doing.
class RouteWatchedStream final : public ByteStream {
public:
    RouteWatchedStream(std::shared_ptr<ByteStream> stream, RouteFailureHandler onRouteFailure)
        : m_stream(std::move(stream)), m_onRouteFailure(std::move(onRouteFailure)) {}

    // This and each operation below pass results straight through and route failures through
    // reported().
    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> into) override {
        try {
            const std::size_t read = co_await m_stream->readSome(into);
            co_return read;
        } catch (const std::system_error &failure) {
            throw reported(failure);
        }
    }
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) override {
        try {
            co_await m_stream->writeAll(bytes);
        } catch (const std::system_error &failure) {
            throw reported(failure);
        }
    }
    asio::awaitable<void> finishWriting() override {
        try {
            co_await m_stream->finishWriting();
        } catch (const std::system_error &failure) {
            throw reported(failure);
        }
    }
    void close() override {
        m_closed = true;
        m_stream->close();
    }
    // Once the owner has closed the stream it reports nothing readable, whatever the session
    // underneath still holds.
    bool canReadNow() const override { return !m_closed && m_stream->canReadNow(); }
    std::optional<std::size_t> readNow(std::span<std::uint8_t> into) override {
        try {
            return m_stream->readNow(into);
        } catch (const std::system_error &failure) {
            throw reported(failure);
        }
    }
    // The wait itself, without a frame of its own: an idle routed connection holds only the
    // session's wait. Its failures are the next read's to report.
    asio::awaitable<void> waitReadable() override { return m_stream->waitReadable(); }

private:
    // After the owner's close(), every failure becomes operation_aborted and the handler stays
    // silent; before that, a route failure is reported each time it is thrown, and the original
    // error is rethrown.
    std::system_error reported(const std::system_error &failure) const {
        if (m_closed)
            return std::system_error(asio::error::operation_aborted);
        if (isRouteFailure(failure.code()) && m_onRouteFailure)
            m_onRouteFailure(failure.code());
        return failure;
    }

    std::shared_ptr<ByteStream> m_stream;
    RouteFailureHandler m_onRouteFailure;
    bool m_closed = false;
};

} // namespace

std::vector<NodeEndpoint> TunnelRoute::hops() const {
    // The entry node always comes first; the landing host, when there is one, is the last hop and
    // so the exit.
    std::vector<NodeEndpoint> hops{entry};
    if (landing)
        hops.push_back(*landing);
    return hops;
}

bool isRouteFailure(const std::error_code &error) {
    // Codes of other categories, such as socket or lookup errors, are never route failures.
    if (error.category() != tunnelCategory())
        return false;
    switch (TunnelErrc(error.value())) {
    // These codes mean the node could not be reached or the session with it broke (no reply,
    // unverifiable or cut-off chunks); targetUnreachable, timedOut and replayedSalt are not route
    // failures.
    case TunnelErrc::nodeUnreachable:
    case TunnelErrc::closedWithoutReply:
    case TunnelErrc::noReply:
    case TunnelErrc::authenticationFailed:
    case TunnelErrc::badChunkLength:
    case TunnelErrc::truncated:
        return true;
    default:
        return false;
    }
}

// Without a HostNetworks, the one made here treats no address as this machine.
TunnelOutbound::TunnelOutbound(asio::io_context &io, TunnelRoute route, RouteFailureHandler onRouteFailure,
                               TunnelTimeouts timeouts, std::map<std::string, std::string> exitNames,
                               std::shared_ptr<runtime_service::HostNetworks> hosts,
                               std::shared_ptr<runtime_service::NameResolver> resolver,
                               runtime_service::OutboundSocketOptions sockets)
    : m_io(io), m_hops(route.hops()), m_onRouteFailure(std::move(onRouteFailure)), m_timeouts(timeouts),
      m_hosts(hosts ? std::move(hosts)
                    : std::make_shared<runtime_service::HostNetworks>([](const std::string &) { return false; })),
      m_resolver(std::move(resolver)), m_sockets(sockets) {
    if (!m_resolver) {
        runtime_service::ResolverOptions options;
        options.sockets = m_sockets;
        m_resolver = runtime_service::makeResolver(m_io.get_executor(), options);
    }
    std::error_code error;
    // Entries whose value is not an IP literal are skipped; `error` is reused and overwritten for
    // each entry.
    for (const auto &[name, address] : exitNames) {
        const auto parsed = asio::ip::make_address(address, error);
        if (!error)
            m_exitNames[name] = parsed;
    }
    // Only an exit given as an IP literal can be recognised as this machine; an exit given by name
    // leaves m_exitOnThisMachine false.
    const auto exit = asio::ip::make_address(m_hops.back().host, error);
    m_exitOnThisMachine = !error && m_hosts->isThisMachine(exit);
}

void TunnelOutbound::exitTarget(const Target &target, bool fromPeer, Resolved handler) {
    // Passed through unchanged: traffic not from a peer, an exit on another machine, or a target
    // that already has an address.
    if (!fromPeer || !m_exitOnThisMachine || target.address) {
        handler({}, addressOf(target));
        return;
    }
    const std::uint16_t port = target.port;
    // The first address found is used, with the original port.
    runtime_service::lookUpTarget(*m_resolver, m_io.get_executor(), target, m_exitNames, m_hosts,
                                  [port, handler = std::move(handler)](const std::error_code &error,
                                                                      runtime_service::Addresses addresses) {
                                      if (error)
                                          handler(error, {});
                                      else
                                          handler({}, TargetAddress{addresses.front().to_string(), port});
                                  });
}

namespace {

// Converted to a shared_ptr because RouteWatchedStream holds its stream shared.
asio::awaitable<std::shared_ptr<ByteStream>> dial(std::vector<NodeEndpoint> hops, TargetAddress target,
                                                  TunnelTimeouts timeouts, OutboundWay way) {
    std::unique_ptr<ByteStream> stream = co_await openTunnelStream(hops, std::move(target), timeouts, std::move(way));
    co_return std::shared_ptr<ByteStream>(std::move(stream));
}

} // namespace

void TunnelOutbound::open(const runtime_service::OpenRequest &request, OpenHandler handler) {
    // Captures `this`, so the outbound has to outlive every open() that is still in progress.
    auto onDialled = [this, handler = std::move(handler)](std::exception_ptr failure,
                                                         std::shared_ptr<ByteStream> stream) {
        if (failure) {
            const std::error_code error = errorOf(failure);
            if (isRouteFailure(error) && m_onRouteFailure)
                m_onRouteFailure(error);
            handler(error, nullptr);
            return;
        }
        handler({}, std::make_unique<RouteWatchedStream>(std::move(stream), m_onRouteFailure));
    };
    exitTarget(request.target, request.fromPeer,
               [this, onDialled = std::move(onDialled)](const std::error_code &error, TargetAddress target) mutable {
                   if (error) {
                       // Not a failure of the route: one destination was refused or not found.
                       asio::post(m_io, [onDialled = std::move(onDialled), error]() mutable {
                           // onDialled still runs isRouteFailure() on this code before passing it
                           // to the handler.
                           onDialled(std::make_exception_ptr(std::system_error(error)), nullptr);
                       });
                       return;
                   }
                   OutboundWay way{m_resolver, m_sockets};
                   // co_spawn gives onDialled either the exception or the stream; the hops are
                   // copied into the coroutine.
                   asio::co_spawn(m_io, dial(m_hops, std::move(target), m_timeouts, std::move(way)), std::move(onDialled));
               });
}

namespace {

// Datagrams through the route: one socket towards the entry node per client association.
class RoutedDatagrams final : public runtime_service::DatagramChannel {
public:
    RoutedDatagrams(asio::io_context &io, TunnelOutbound &outbound, std::vector<NodeEndpoint> hops, bool fromPeer,
                    const runtime_service::OutboundSocketOptions &sockets)
        : m_socket(io), m_outbound(outbound), m_hops(std::move(hops)), m_fromPeer(fromPeer), m_sockets(sockets) {}

    void start(ReceiveHandler handler) override {
        m_handler = std::move(handler);
        std::error_code error;
        const auto address = asio::ip::make_address(m_hops.front().host, error);
        if (error)
            return; // a node given by name: datagrams need its address (profile entries use one)
        m_node = asio::ip::udp::endpoint(address, m_hops.front().port);
        // A socket that cannot be prepared (marked) stays closed: datagrams are dropped.
        if (!runtime_service::openOutbound(m_socket, m_node.protocol(), m_sockets))
            receive();
    }

    void send(const Target &target, std::vector<std::uint8_t> payload) override {
        // A channel whose socket never opened, or has been closed, drops every send.
        if (!m_socket.is_open())
            return;
        auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(payload));
        m_outbound.exitTarget(target, m_fromPeer,
                              [alive = std::weak_ptr<bool>(m_alive), this, shared](const std::error_code &error,
                                                                                   const TargetAddress &exitTarget) {
                                  if (!error && !alive.expired())
                                      sendTo(exitTarget, *shared);
                              });
    }

    void close() override {
        m_handler = nullptr;
        std::error_code ignored;
        m_socket.close(ignored);
    }

private:
    void sendTo(const TargetAddress &target, const std::vector<std::uint8_t> &payload) {
        auto packet = std::make_shared<std::vector<std::uint8_t>>();
        // A closed socket or a true result from wrapDatagram() drops the datagram.
        if (!m_socket.is_open() || wrapDatagram(m_hops, target, payload, *packet))
            return;
        // The handler holds the packet, so its buffer lives until the send completes; send errors
        // are ignored.
        m_socket.async_send_to(asio::buffer(*packet), m_node, [packet](const std::error_code &, std::size_t) {});
    }

    void receive() {
        // Receives one datagram at a time into the 64 KiB buffer and then re-arms; any error,
        // including the abort that close() causes, ends the loop.
        m_socket.async_receive_from(asio::buffer(m_buffer), m_source,
                                    [this](const std::error_code &error, std::size_t size) {
                                        if (error)
                                            return;
                                        // Datagrams from any address other than the entry node are
                                        // dropped.
                                        if (m_source == m_node)
                                            deliver(size);
                                        receive();
                                    });
    }

    void deliver(std::size_t size) {
        // Copied out of the receive buffer because unwrapDatagram() takes its packet by value.
        std::vector<std::uint8_t> packet(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(size));
        TargetAddress source;
        std::vector<std::uint8_t> payload;
        // Dropped when the packet does not unwrap for these hops, or when close() has cleared the
        // handler.
        if (!unwrapDatagram(m_hops, std::move(packet), source, payload) || !m_handler)
            return;
        // A source that Target::fromHost() rejects is dropped.
        const auto from = Target::fromHost(source.host, source.port);
        if (from)
            m_handler(*from, payload.data(), payload.size());
    }

    asio::ip::udp::socket m_socket;
    TunnelOutbound &m_outbound;
    asio::ip::udp::endpoint m_node;
    asio::ip::udp::endpoint m_source;
    std::vector<NodeEndpoint> m_hops;
    bool m_fromPeer;
    runtime_service::OutboundSocketOptions m_sockets;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // lookups outlive a closed channel
    ReceiveHandler m_handler;
    std::array<std::uint8_t, 65536> m_buffer{};
};

} // namespace

std::unique_ptr<runtime_service::DatagramChannel> TunnelOutbound::openDatagrams(bool fromPeer) {
    // Each channel gets its own copy of the hops and a reference to this outbound, which has to
    // outlive the channel.
    return std::make_unique<RoutedDatagrams>(m_io, *this, m_hops, fromPeer, m_sockets);
}

} // namespace brimlo::tunnel
