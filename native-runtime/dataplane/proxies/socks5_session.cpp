/*
 * Runs the SOCKS5 handshake as a chain of async callbacks: greeting, then methods, then request,
 * then address, then either connect or associate. The steps share m_buffer, and m_out holds the
 * one write in flight. One timer first enforces the handshake time-out and later serves as the UDP
 * idle timer. abort() closes every socket and channel, and each callback checks m_aborted before
 * it does anything. After a successful CONNECT reply, the client socket and upstream go to a
 * relay. A UDP association instead forwards datagrams through one lazily opened channel per route
 * choice until its TCP connection ends.
 */
#include "dataplane/proxies/socks5_session.h"

#include "dataplane/proxies/socks5_codec.h"
#include "dataplane/relay/relay.h"
#include "dataplane/socket_inheritance.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>

namespace brimlo::runtime_service {

namespace {
// The first byte of a SOCKS4 request, which is recognised while reading the greeting.
constexpr std::uint8_t kSocks4Version = 4;
// A SOCKS4 client is told "request rejected" in its own reply format.
constexpr std::array<std::uint8_t, 8> kSocks4Rejected{0x00, 0x5B, 0, 0, 0, 0, 0, 0};

Target unspecifiedBound() { return Target::fromAddress(asio::ip::address_v4::any(), 0); }
} // namespace

using namespace socks5;

Socks5Session::Socks5Session(ProxyContext &context, asio::ip::tcp::socket socket, ClientSlot slot)
    : m_context(context), m_socket(std::move(socket)), m_timer(context.io), m_slot(std::move(slot)),
      m_fromPeer(m_slot.fromPeer()),
      m_registration(context.registry, this) {}

void Socks5Session::start() {
    // The handshake deadline. A weak pointer lets the session die before the deadline, and a
    // cancel gives a non-zero error, so abort runs only when the timer really expires.
    m_timer.expires_after(m_context.handshakeTimeout);
    m_timer.async_wait([weak = weak_from_this()](const std::error_code &error) {
        if (const auto self = weak.lock(); self && !error)
            self->abort();
    });
    readGreeting();
}

void Socks5Session::abort() {
    // Repeated calls do nothing. Closing the sockets makes pending operations complete with
    // errors, and their callbacks then stop at the m_aborted check.
    if (m_aborted)
        return;
    m_aborted = true;
    std::error_code ignored;
    m_socket.close(ignored);
    m_timer.cancel();
    if (m_upstream)
        m_upstream->close();
    if (m_udp)
        m_udp->close(ignored);
    if (m_directDatagrams)
        m_directDatagrams->close();
    if (m_routedDatagrams)
        m_routedDatagrams->close();
}

void Socks5Session::send(std::vector<std::uint8_t> bytes, std::function<void()> then) {
    // m_out keeps the bytes alive until the write completes, so a second send must not start
    // before the first finishes. `then` runs only when the write succeeded and the session is
    // still live.
    m_out = std::move(bytes);
    asio::async_write(m_socket, asio::buffer(m_out),
                      [self = shared_from_this(), then = std::move(then)](const std::error_code &error, std::size_t) {
                          if (self->m_aborted)
                              return;
                          if (error)
                              self->abort();
                          else
                              then();
                      });
}

void Socks5Session::refuse(Reply reply) {
    send(encodeReply(reply, unspecifiedBound()), [self = shared_from_this()] {
        std::error_code ignored;
        // Shutting down the send side first means the client sees end of stream right after the
        // reply, and then the session closes.
        self->m_socket.shutdown(asio::socket_base::shutdown_send, ignored);
        self->abort();
    });
}

void Socks5Session::readGreeting() {
    // VER, NMETHODS
    asio::async_read(m_socket, asio::buffer(m_buffer, 2), [self = shared_from_this()](const std::error_code &error, std::size_t) {
        if (self->m_aborted)
            return;
        if (error) {
            self->abort();
            return;
        }
        // A SOCKS4 client gets a rejection in its own format instead of being closed silently.
        if (self->m_buffer[0] == kSocks4Version) {
            self->send({kSocks4Rejected.begin(), kSocks4Rejected.end()}, [self] { self->abort(); });
            return;
        }
        // A client offering zero methods is closed without a reply.
        if (self->m_buffer[0] != kVersion || self->m_buffer[1] == 0) {
            self->abort();
            return;
        }
        self->readMethods(self->m_buffer[1]);
    });
}

void Socks5Session::readMethods(std::size_t count) {
    asio::async_read(m_socket, asio::buffer(m_buffer, count),
                     [self = shared_from_this(), count](const std::error_code &error, std::size_t) {
                         if (self->m_aborted)
                             return;
                         if (error) {
                             self->abort();
                             return;
                         }
                         const auto begin = self->m_buffer.begin();
                         // Only the no-authentication method is accepted. A client that offers
                         // only 0x02, for example, gets 05 FF and the session closes.
                         if (std::find(begin, begin + count, kNoAuthentication) == begin + count) {
                             self->send({kVersion, kNoAcceptableMethod}, [self] { self->abort(); });
                             return;
                         }
                         self->send({kVersion, kNoAuthentication}, [self] { self->readRequest(); });
                     });
}

void Socks5Session::readRequest() {
    // VER, CMD, RSV, ATYP and the first address byte (an IPv4/IPv6 byte or a name's length)
    asio::async_read(m_socket, asio::buffer(m_buffer, 5), [self = shared_from_this()](const std::error_code &error, std::size_t) {
        if (self->m_aborted)
            return;
        if (error) {
            self->abort();
            return;
        }
        const std::uint8_t command = self->m_buffer[1];
        const std::uint8_t addressType = self->m_buffer[3];
        // Checks run in this order: version, then address type, then command. A BIND with a valid
        // address therefore gets kCommandNotSupported.
        if (self->m_buffer[0] != kVersion) {
            self->refuse(kGeneralFailure);
            return;
        }
        const auto bytes = addressBytes(addressType, self->m_buffer[4]);
        if (!bytes) {
            self->refuse(kAddressTypeNotSupported);
            return;
        }
        if (command != kConnect && command != kUdpAssociate) {
            self->refuse(kCommandNotSupported);
            return;
        }
        self->readAddress(command, addressType, *bytes);
    });
}

void Socks5Session::readAddress(std::uint8_t command, std::uint8_t addressType, std::size_t bytes) {
    // The first address byte is already in m_buffer[4].
    asio::async_read(m_socket, asio::buffer(m_buffer.data() + 5, bytes - 1),
                     [self = shared_from_this(), command, addressType, bytes](const std::error_code &error, std::size_t) {
                         if (self->m_aborted)
                             return;
                         if (error) {
                             self->abort();
                             return;
                         }
                         const auto target = decodeAddress(addressType, self->m_buffer.data() + 4, bytes);
                         if (!target) {
                             // A domain that decodeAddress rejects is answered as an unreachable
                             // host.
                             self->refuse(kHostUnreachable);
                             return;
                         }
                         if (command == kConnect) {
                             self->connect(*target);
                             return;
                         }
                         // The client may name the address it will send from; zeros mean "not known yet".
                         if (target->address && !target->address->is_unspecified() && target->port != 0)
                             self->m_udpClient = asio::ip::udp::endpoint(*target->address, target->port);
                         self->associate();
                     });
}

void Socks5Session::connect(const Target &target) {
    const RouteChoice choice = m_context.decide(target, m_fromPeer);
    // The policy's Refuse gets a "not allowed" reply. Any other choice selects the outbound and
    // the byte meters through wayFor.
    if (choice == RouteChoice::Refuse) {
        refuse(kNotAllowed);
        return;
    }
    const ProxyContext::Way way = m_context.wayFor(choice);
    way.outbound->open(
        OpenRequest{target, m_fromPeer},
        [self = shared_from_this(), way](const std::error_code &error, std::unique_ptr<ByteStream> upstream) {
            // The handshake timer may have aborted the session while the upstream was opening, so
            // the new stream is closed here.
            if (self->m_aborted) {
                if (upstream)
                    upstream->close();
                return;
            }
            if (error) {
                self->refuse(replyFor(error));
                return;
            }
            Target bound = unspecifiedBound();
            if (auto *socket = upstream->plainSocket()) {
                std::error_code ignored;
                const auto local = socket->local_endpoint(ignored);
                if (!ignored)
                    bound = Target::fromAddress(local.address(), local.port());
            }
            // The upstream is stored before the reply is sent, so an abort during that write also
            // closes the upstream.
            self->m_upstream = std::move(upstream);
            self->send(encodeReply(kSucceeded, bound), [self, way] {
                // The handshake deadline ends here. The client socket, wrapped as a byte stream,
                // the upstream and the slot all move to the relay, which holds the slot from now
                // on.
                self->m_timer.cancel();
                self->m_context.relay(std::make_unique<TcpByteStream>(std::move(self->m_socket)),
                                      std::move(self->m_upstream), way, std::move(self->m_slot));
            });
        });
}

void Socks5Session::associate() {
    std::error_code error;
    const auto local = m_socket.local_endpoint(error);
    if (!error) {
        m_udp = std::make_unique<asio::ip::udp::socket>(m_context.io);
        // The UDP socket binds to the same local address the client reached over TCP, with port 0
        // for an ephemeral port, and that port is sent in the reply.
        m_udp->open(local.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
        keepFromChildren(*m_udp);
        if (!error)
            m_udp->bind(asio::ip::udp::endpoint(local.address(), 0), error);
    }
    if (error) {
        // A failure to open or bind the UDP socket is answered with a general failure.
        refuse(kGeneralFailure);
        return;
    }
    const auto bound = m_udp->local_endpoint(error);
    // 64 KiB is enough for any UDP datagram.
    m_datagram = std::make_unique<std::array<std::uint8_t, 65536>>();
    send(encodeReply(kSucceeded, Target::fromAddress(bound.address(), bound.port())), [self = shared_from_this()] {
        self->m_timer.cancel();
        // The timer changes from the handshake deadline to idle tracking, which starts counting
        // now.
        self->m_lastDatagram = std::chrono::steady_clock::now();
        self->armIdleTimer();
        self->receiveDatagram();
        // The association lasts as long as its TCP connection; anything read there ends it.
        asio::async_read(self->m_socket, asio::buffer(self->m_buffer, 1),
                         [self](const std::error_code &, std::size_t) { self->abort(); });
    });
}

void Socks5Session::armIdleTimer() {
    // Datagrams move m_lastDatagram forward without re-arming the timer, so on expiry the idle
    // time is checked again. With a 5 minute limit and datagrams at minutes 0 and 3, the check at
    // minute 5 finds 2 minutes idle and re-arms for minute 8.
    m_timer.expires_at(m_lastDatagram + m_context.idleTimeout);
    m_timer.async_wait([self = shared_from_this()](const std::error_code &error) {
        if (error || self->m_aborted)
            return;
        if (std::chrono::steady_clock::now() - self->m_lastDatagram >= self->m_context.idleTimeout)
            self->abort();
        else
            self->armIdleTimer();
    });
}

void Socks5Session::receiveDatagram() {
    m_udp->async_receive_from(asio::buffer(*m_datagram), m_udpFrom,
                              [self = shared_from_this()](const std::error_code &error, std::size_t size) {
                                  if (self->m_aborted)
                                      return;
                                  // A receive error ends the whole association, including its TCP
                                  // connection.
                                  if (error) {
                                      self->abort();
                                      return;
                                  }
                                  self->onClientDatagram(size);
                                  self->receiveDatagram();
                              });
}

void Socks5Session::onClientDatagram(std::size_t size) {
    // Only the client of this association may use it.
    std::error_code error;
    const auto client = m_socket.remote_endpoint(error);
    // The sender's IP must match the TCP client's IP. Both go through Target::fromAddress before
    // they are compared.
    if (error || Target::fromAddress(m_udpFrom.address(), 0).address != Target::fromAddress(client.address(), 0).address)
        return;
    // Once an endpoint is known, a datagram from another port on the same IP is dropped. The first
    // datagram that passes fixes the endpoint, even if its header later fails to decode.
    if (m_udpClient && m_udpClient->port() != m_udpFrom.port())
        return;
    m_udpClient = m_udpFrom;
    const auto header = decodeUdpHeader(m_datagram->data(), size);
    if (!header)
        return;
    const RouteChoice choice = m_context.decide(header->target, m_fromPeer);
    // Refused targets and malformed headers are dropped silently and do not count as activity.
    if (choice == RouteChoice::Refuse)
        return;
    m_lastDatagram = std::chrono::steady_clock::now();
    // Only the payload is metered. For example, a 110-byte datagram with a 10-byte IPv4 header
    // records 100 bytes.
    const std::size_t payload = size - header->length;
    m_context.wayFor(choice).uplink.record(payload);
    channelFor(choice).send(header->target, std::vector<std::uint8_t>(m_datagram->data() + header->length,
                                                                      m_datagram->data() + size));
}

DatagramChannel &Socks5Session::channelFor(RouteChoice choice) {
    // Route uses the routed channel and every other choice uses the direct one. Each channel is
    // opened on first use and then kept for the rest of the association.
    auto &channel = choice == RouteChoice::Route ? m_routedDatagrams : m_directDatagrams;
    if (!channel) {
        const ProxyContext::Way way = m_context.wayFor(choice);
        channel = way.outbound->openDatagrams(m_fromPeer);
        std::weak_ptr<Socks5Session> weak = weak_from_this();
        // The receive callback holds a weak pointer, so a channel does not keep the session alive.
        // Replies are dropped until the client's UDP endpoint is known.
        channel->start([weak, meter = way.downlink](const Target &from, const std::uint8_t *data, std::size_t size) {
            const auto self = weak.lock();
            if (!self || self->m_aborted || !self->m_udpClient)
                return;
            // Each reply gets a SOCKS UDP header naming its source in front of the payload. The
            // shared buffer stays alive until its send completes, and send errors are ignored.
            auto reply = std::make_shared<std::vector<std::uint8_t>>(encodeUdpHeader(from));
            reply->insert(reply->end(), data, data + size);
            meter.record(size);
            self->m_lastDatagram = std::chrono::steady_clock::now();
            self->m_udp->async_send_to(asio::buffer(*reply), *self->m_udpClient,
                                       [reply](const std::error_code &, std::size_t) {});
        });
    }
    return *channel;
}

} // namespace brimlo::runtime_service
