/*
 * Opens direct TCP connections and datagram channels for DirectOutbound. A TCP open builds a
 * ConnectAttempt that resolves the target through lookUpTarget, connects to the returned addresses
 * and hands the handler either a TcpByteStream or an error, all under one deadline timer. A
 * datagram channel is a DatagramChannelHandle over a shared DirectDatagrams, which resolves each
 * send's target and opens one UDP socket per family on first use. Both give the lookup the
 * HostNetworks guard only for requests from a peer.
 */
#include "dataplane/routing/direct_outbound.h"


#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>

namespace brimlo::runtime_service {

namespace {

class OutboundCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "outbound"; }
    std::string message(int value) const override {
        switch (OutboundError(value)) {
        case OutboundError::TargetNotAllowed:
            return "target not allowed";
        case OutboundError::NameNotFound:
            return "name not found";
        case OutboundError::TimedOut:
            return "connection timed out";
        case OutboundError::LookupTimedOut:
            return "name lookup timed out";
        case OutboundError::SocketMarkFailed:
            return "socket mark could not be set";
        }
        return "outbound error";
    }
};

// One connection attempt: find the target's addresses once, connect to them in order, give up
// at the deadline.
class ConnectAttempt : public std::enable_shared_from_this<ConnectAttempt> {
public:
    ConnectAttempt(asio::io_context &io, OpenRequest request, Outbound::OpenHandler handler,
                   std::chrono::steady_clock::duration timeout, const OutboundSocketOptions &sockets)
        : m_socket(io), m_deadline(io), m_request(std::move(request)), m_handler(std::move(handler)),
          m_timeout(timeout), m_sockets(sockets) {}

    // Needs a shared_ptr owner, since both callbacks capture shared_from_this and so keep the
    // attempt alive until each has reported. The deadline is armed before the lookup starts, so
    // one timeout covers lookup and connect together.
    void start(NameResolver &resolver, const FixedNames &fixedNames, std::shared_ptr<HostNetworks> peerGuard) {
        m_deadline.expires_after(m_timeout);
        m_deadline.async_wait([self = shared_from_this()](const std::error_code &error) {
            if (error)
                return;
            // Set before the socket is closed, so the connect callback, which then sees an abort,
            // reports TimedOut instead of that error.
            self->m_timedOut = true;
            std::error_code ignored;
            self->m_socket.close(ignored);
            // A lookup still running ends here too.
            if (const auto cancel = std::move(self->m_cancelLookup))
                cancel();
            self->finish(make_error_code(OutboundError::TimedOut));
        });
        // The returned cancel function is kept so the deadline can stop a lookup still running;
        // the lookup callback clears it once it has run.
        m_cancelLookup = lookUpTarget(resolver, m_socket.get_executor(), m_request.target, fixedNames, std::move(peerGuard),
                     [self = shared_from_this()](const std::error_code &error, Addresses addresses) {
                         self->m_cancelLookup = nullptr;
                         // An empty handler means the deadline already reported TimedOut, so a
                         // late lookup result is dropped.
                         if (!self->m_handler)
                             return;
                         if (error) {
                             self->finish(error);
                             return;
                         }
                         std::vector<asio::ip::tcp::endpoint> endpoints;
                         for (const auto &address : addresses)
                             endpoints.emplace_back(address, self->m_request.target.port);
                         self->connectTo(std::move(endpoints));
                     });
    }

private:
    void connectTo(std::vector<asio::ip::tcp::endpoint> endpoints) {
        connectEach(m_socket, std::move(endpoints), m_sockets,
                    [self = shared_from_this()](const std::error_code &error, const asio::ip::tcp::endpoint &) {
                        // After a timeout the deadline has closed the socket, so any error from
                        // connectEach becomes TimedOut; finish ignores the call if it already ran.
                        if (self->m_timedOut)
                            self->finish(make_error_code(OutboundError::TimedOut));
                        else
                            self->finish(error);
                    });
    }

    // Reports at most once: each later call finds m_handler empty and returns. Cancelling the
    // deadline completes its wait with an error, which its callback ignores.
    void finish(const std::error_code &error) {
        if (!m_handler)
            return;
        m_deadline.cancel();
        // The handler is taken out and the member emptied before the call, since a moved-from
        // std::function is unspecified and a reentrant finish must see no handler.
        auto handler = std::move(m_handler);
        m_handler = nullptr;
        if (error) {
            handler(error, nullptr);
            return;
        }
        handler({}, std::make_unique<TcpByteStream>(std::move(m_socket)));
    }

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_deadline;
    OpenRequest m_request;
    Outbound::OpenHandler m_handler;
    std::chrono::steady_clock::duration m_timeout;
    OutboundSocketOptions m_sockets;
    NameResolver::Cancel m_cancelLookup;
    bool m_timedOut = false;
};

// One UDP socket per address family, opened on first use; replies come back from any peer.
class DirectDatagrams final : public DatagramChannel, public std::enable_shared_from_this<DirectDatagrams> {
public:
    DirectDatagrams(asio::io_context &io, std::shared_ptr<NameResolver> resolver, const FixedNames &fixedNames,
                    std::shared_ptr<HostNetworks> peerGuard, const OutboundSocketOptions &sockets)
        : m_io(io), m_resolver(std::move(resolver)), m_fixedNames(fixedNames), m_peerGuard(std::move(peerGuard)),
          m_socketOptions(sockets) {}

    void start(ReceiveHandler handler) override { m_handler = std::move(handler); }

    // The payload sits in a shared_ptr so the callback stays copyable, and the callback holds only
    // a weak pointer so a pending lookup does not keep the channel alive. A lookup error or a
    // vanished channel drops the datagram; otherwise only the first address is used.
    void send(const Target &target, std::vector<std::uint8_t> payload) override {
        auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(payload));
        const std::uint16_t port = target.port;
        lookUpTarget(*m_resolver, m_io.get_executor(), target, m_fixedNames, m_peerGuard,
                     [weak = weak_from_this(), shared, port](const std::error_code &error, Addresses addresses) {
                         const auto self = weak.lock();
                         if (self && !error)
                             self->sendTo(asio::ip::udp::endpoint(addresses.front(), port), std::move(*shared));
                     });
    }

    // m_closed stops receive callbacks from rearming and makes later sends drop; a family never
    // used has no socket.
    void close() override {
        m_closed = true;
        std::error_code ignored;
        for (auto &socket : m_sockets) {
            if (socket)
                socket->close(ignored);
        }
    }

private:
    // Per-family state for the pending receive: each datagram fills `from` and `buffer`, and 65536
    // bytes hold any UDP payload.
    struct Socket {
        explicit Socket(asio::io_context &io) : socket(io) {}
        asio::ip::udp::socket socket;
        asio::ip::udp::endpoint from;
        std::array<std::uint8_t, 65536> buffer;
        void close(std::error_code &error) { socket.close(error); }
    };

    void sendTo(const asio::ip::udp::endpoint &endpoint, std::vector<std::uint8_t> payload) {
        if (m_closed)
            return;
        // Slot 0 is IPv4 and slot 1 IPv6; each socket is made on the first send to its family, its
        // receive loop starts then, and it is reused after that.
        auto &slot = m_sockets[endpoint.address().is_v4() ? 0 : 1];
        if (!slot) {
            slot = std::make_unique<Socket>(m_io);
            // Unprepared (unmarked) it would not be used: the datagram is dropped instead.
            if (openOutbound(slot->socket, endpoint.protocol(), m_socketOptions)) {
                slot.reset();
                return;
            }
            receive(*slot);
        }
        auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(payload));
        slot->socket.async_send_to(asio::buffer(*shared), endpoint, [shared](const std::error_code &, std::size_t) {});
    }

    // Rearms after each datagram, so one receive is pending per socket. The handler gets a pointer
    // into the socket's buffer, valid only during the call because the next receive reuses it. An
    // abort or a closed or vanished channel ends the loop; other errors skip the handler but keep
    // receiving.
    void receive(Socket &socket) {
        socket.socket.async_receive_from(asio::buffer(socket.buffer), socket.from,
                                         [weak = weak_from_this(), &socket](const std::error_code &error, std::size_t got) {
                                             const auto self = weak.lock();
                                             if (!self || self->m_closed || error == asio::error::operation_aborted)
                                                 return;
                                             if (!error && self->m_handler)
                                                 self->m_handler(Target::fromAddress(socket.from.address(), socket.from.port()),
                                                                 socket.buffer.data(), got);
                                             self->receive(socket);
                                         });
    }

    asio::io_context &m_io;
    std::shared_ptr<NameResolver> m_resolver;
    // Refers to the owning DirectOutbound's names, so the channel must not outlive that
    // DirectOutbound.
    const FixedNames &m_fixedNames;
    std::shared_ptr<HostNetworks> m_peerGuard;
    OutboundSocketOptions m_socketOptions;
    ReceiveHandler m_handler;
    std::array<std::unique_ptr<Socket>, 2> m_sockets;
    bool m_closed = false;
};

// The channel handed out owns the shared state, so pending receives may outlive a close safely.
class DatagramChannelHandle final : public DatagramChannel {
public:
    explicit DatagramChannelHandle(std::shared_ptr<DirectDatagrams> channel) : m_channel(std::move(channel)) {}
    ~DatagramChannelHandle() override { m_channel->close(); }
    void start(ReceiveHandler handler) override { m_channel->start(std::move(handler)); }
    void send(const Target &target, std::vector<std::uint8_t> payload) override {
        m_channel->send(target, std::move(payload));
    }
    void close() override { m_channel->close(); }

private:
    std::shared_ptr<DirectDatagrams> m_channel;
};

} // namespace

const std::error_category &outboundCategory() {
    static const OutboundCategory category;
    return category;
}

std::error_code make_error_code(OutboundError error) { return {int(error), outboundCategory()}; }

DirectOutbound::DirectOutbound(asio::io_context &io, std::shared_ptr<HostNetworks> hosts,
                               std::shared_ptr<NameResolver> resolver, FixedNames fixedNames,
                               std::chrono::steady_clock::duration connectTimeout, OutboundSocketOptions sockets)
    : m_io(io), m_hosts(std::move(hosts)), m_resolver(std::move(resolver)), m_fixedNames(std::move(fixedNames)),
      m_connectTimeout(connectTimeout), m_sockets(sockets) {
    if (!m_resolver) {
        ResolverOptions options;
        options.sockets = m_sockets;
        m_resolver = makeResolver(m_io.get_executor(), options);
    }
}

// Each open gets its own ConnectAttempt; requests not marked fromPeer pass a null guard to the
// lookup.
void DirectOutbound::open(const OpenRequest &request, OpenHandler handler) {
    std::make_shared<ConnectAttempt>(m_io, request, std::move(handler), m_connectTimeout, m_sockets)
        ->start(*m_resolver, m_fixedNames, request.fromPeer ? m_hosts : nullptr);
}

// Each call makes a new DirectDatagrams with its own sockets, sharing the resolver, names and
// socket options.
std::unique_ptr<DatagramChannel> DirectOutbound::openDatagrams(bool fromPeer) {
    return std::make_unique<DatagramChannelHandle>(
        std::make_shared<DirectDatagrams>(m_io, m_resolver, m_fixedNames, fromPeer ? m_hosts : nullptr, m_sockets));
}

} // namespace brimlo::runtime_service
