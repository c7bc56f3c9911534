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

using runtime_service::IoHandler;
using runtime_service::Target;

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

asio::awaitable<std::size_t> readFrom(std::shared_ptr<ByteStream> stream, asio::mutable_buffer buffer) {
    const std::span<std::uint8_t> into(static_cast<std::uint8_t *>(buffer.data()), buffer.size());
    const std::size_t read = co_await stream->readSome(into);
    co_return read;
}

asio::awaitable<std::size_t> writeTo(std::shared_ptr<ByteStream> stream, asio::const_buffer buffer) {
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t *>(buffer.data()), buffer.size());
    co_await stream->writeAll(bytes);
    co_return buffer.size();
}

asio::awaitable<std::size_t> finish(std::shared_ptr<ByteStream> stream) {
    co_await stream->finishWriting();
    co_return 0;
}

asio::awaitable<std::size_t> waitFor(std::shared_ptr<ByteStream> stream) {
    co_await stream->waitReadable();
    co_return 0;
}

// A tunnel stream in the data plane's completion-handler form. Completions may run after the
// owner has closed and dropped it, so they hold only the shared part.
class RoutedStream final : public runtime_service::ByteStream {
public:
    RoutedStream(asio::io_context &io, std::shared_ptr<tunnel::ByteStream> stream, RouteFailureHandler onRouteFailure)
        : m_io(io), m_shared(std::make_shared<Shared>()) {
        m_shared->stream = std::move(stream);
        m_shared->onRouteFailure = std::move(onRouteFailure);
    }

    void readSome(asio::mutable_buffer buffer, IoHandler handler) override {
        asio::co_spawn(m_io, readFrom(m_shared->stream, buffer), completion(m_shared, std::move(handler), true));
    }
    void write(asio::const_buffer buffer, IoHandler handler) override {
        asio::co_spawn(m_io, writeTo(m_shared->stream, buffer), completion(m_shared, std::move(handler), false));
    }
    void shutdownSend() override {
        asio::co_spawn(m_io, finish(m_shared->stream), [](std::exception_ptr, std::size_t) {});
    }
    void close() override {
        m_shared->closed = true;
        m_shared->stream->close();
    }
    bool canReadNow() const override { return !m_shared->closed && m_shared->stream->canReadNow(); }
    std::size_t readNow(asio::mutable_buffer buffer, std::error_code &error) override {
        error = {};
        std::optional<std::size_t> read;
        try {
            read = m_shared->stream->readNow(std::span<std::uint8_t>(static_cast<std::uint8_t *>(buffer.data()), buffer.size()));
        } catch (const std::system_error &failure) {
            error = failed(*m_shared, failure.code());
            return 0;
        }
        if (!read)
            error = asio::error::would_block;
        else if (*read == 0)
            error = asio::error::eof;
        return read.value_or(0);
    }
    void waitReadable(std::function<void(const std::error_code &)> handler) override {
        // A failure while waiting is left to the next read, which reports it.
        asio::co_spawn(m_io, waitFor(m_shared->stream),
                       [shared = m_shared, handler = std::move(handler)](std::exception_ptr, std::size_t) {
                           handler(shared->closed ? std::error_code(asio::error::operation_aborted) : std::error_code());
                       });
    }

private:
    struct Shared {
        std::shared_ptr<tunnel::ByteStream> stream;
        RouteFailureHandler onRouteFailure;
        bool closed = false;
    };

    static std::function<void(std::exception_ptr, std::size_t)> completion(std::shared_ptr<Shared> shared,
                                                                           IoHandler handler, bool reading) {
        return [shared, handler = std::move(handler), reading](std::exception_ptr failure, std::size_t size) {
            if (!failure) {
                if (reading && size == 0)
                    handler(asio::error::eof, 0);
                else
                    handler({}, size);
                return;
            }
            handler(failed(*shared, errorOf(failure)), 0);
        };
    }

    // A failure as the owner sees it; a broken route is reported on the way.
    static std::error_code failed(const Shared &shared, std::error_code error) {
        if (shared.closed)
            return asio::error::operation_aborted;
        if (isRouteFailure(error) && shared.onRouteFailure)
            shared.onRouteFailure(error);
        return error;
    }

    asio::io_context &m_io;
    std::shared_ptr<Shared> m_shared;
};

} // namespace

std::vector<NodeEndpoint> TunnelRoute::hops() const {
    std::vector<NodeEndpoint> hops{entry};
    if (landing)
        hops.push_back(*landing);
    return hops;
}

bool isRouteFailure(const std::error_code &error) {
    if (error.category() != tunnelCategory())
        return false;
    switch (TunnelErrc(error.value())) {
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
    for (const auto &[name, address] : exitNames) {
        const auto parsed = asio::ip::make_address(address, error);
        if (!error)
            m_exitNames[name] = parsed;
    }
    const auto exit = asio::ip::make_address(m_hops.back().host, error);
    m_exitOnThisMachine = !error && m_hosts->isThisMachine(exit);
}

void TunnelOutbound::exitTarget(const Target &target, bool fromPeer, Resolved handler) {
    if (!fromPeer || !m_exitOnThisMachine || target.address) {
        handler({}, addressOf(target));
        return;
    }
    const std::uint16_t port = target.port;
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

asio::awaitable<std::shared_ptr<ByteStream>> dial(std::vector<NodeEndpoint> hops, TargetAddress target,
                                                  TunnelTimeouts timeouts, OutboundWay way) {
    std::unique_ptr<ByteStream> stream = co_await openTunnelStream(hops, std::move(target), timeouts, std::move(way));
    co_return std::shared_ptr<ByteStream>(std::move(stream));
}

} // namespace

void TunnelOutbound::open(const runtime_service::OpenRequest &request, OpenHandler handler) {
    auto onDialled = [this, handler = std::move(handler)](std::exception_ptr failure,
                                                         std::shared_ptr<ByteStream> stream) {
        if (failure) {
            const std::error_code error = errorOf(failure);
            if (isRouteFailure(error) && m_onRouteFailure)
                m_onRouteFailure(error);
            handler(error, nullptr);
            return;
        }
        handler({}, std::make_unique<RoutedStream>(m_io, std::move(stream), m_onRouteFailure));
    };
    exitTarget(request.target, request.fromPeer,
               [this, onDialled = std::move(onDialled)](const std::error_code &error, TargetAddress target) mutable {
                   if (error) {
                       // Not a failure of the route: one destination was refused or not found.
                       asio::post(m_io, [onDialled = std::move(onDialled), error]() mutable {
                           onDialled(std::make_exception_ptr(std::system_error(error)), nullptr);
                       });
                       return;
                   }
                   OutboundWay way{m_resolver, m_sockets};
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
        if (!m_socket.is_open() || wrapDatagram(m_hops, target, payload, *packet))
            return;
        m_socket.async_send_to(asio::buffer(*packet), m_node, [packet](const std::error_code &, std::size_t) {});
    }

    void receive() {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_source,
                                    [this](const std::error_code &error, std::size_t size) {
                                        if (error)
                                            return;
                                        if (m_source == m_node)
                                            deliver(size);
                                        receive();
                                    });
    }

    void deliver(std::size_t size) {
        std::vector<std::uint8_t> packet(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(size));
        TargetAddress source;
        std::vector<std::uint8_t> payload;
        if (!unwrapDatagram(m_hops, std::move(packet), source, payload) || !m_handler)
            return;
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
    return std::make_unique<RoutedDatagrams>(m_io, *this, m_hops, fromPeer, m_sockets);
}

} // namespace brimlo::tunnel
