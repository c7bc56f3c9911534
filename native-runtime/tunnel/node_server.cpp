/*
 * Runs a node on loopback. TCP sessions are accepted, authenticated through SessionStream,
 * connected to the target they name and handed to a relay. Datagrams on the same UDP port are
 * opened, checked against the salt replay filter and forwarded through a per-client Association
 * socket, whose answers are sealed back. Per-peer counts in m_peers cap handshakes and sessions.
 * Sessions failing like a probe are drained and closed after a random delay. Coroutines run on
 * m_executor and each holds shared_from_this; stop() posts closeAll there.
 */
#include "tunnel/node_server.h"

#include "dataplane/routing/outbound.h"
#include "dataplane/routing/target_lookup.h"
#include "dataplane/socket_inheritance.h"
#include "tunnel/datagram_cipher.h"
#include "tunnel/session_stream.h"
#include "tunnel/tcp_connect.h"
#include "tunnel/tunnel_error.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace brimlo::tunnel {

namespace {
// Receive buffer size for any single UDP datagram, shared by the datagram loop and association
// answers.
constexpr std::size_t kMaxDatagram = std::size_t{64} * 1024;
// An association with no traffic either way for this long has its socket closed.
constexpr auto kAssociationIdle = std::chrono::seconds(60);
constexpr std::size_t kDiscardBytes = std::size_t{16} * 1024;

// What refused sessions send is read into this and dropped.
std::span<std::uint8_t> discardBuffer() {
    // One buffer per thread, shared by every draining session on that thread; what is read into it
    // is never looked at.
    thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kDiscardBytes]);
    return {buffer.get(), kDiscardBytes};
}

// Failures that a probe causes: answering them at once would tell it a node listens here.
bool isProbe(const std::error_code &error) {
    // Each of these means the client failed the protocol, as opposed to a lookup or connect
    // failure on the node's side.
    return error == TunnelErrc::authenticationFailed || error == TunnelErrc::replayedSalt
        || error == TunnelErrc::badChunkLength || error == TunnelErrc::badAddress;
}
} // namespace

struct NodeServer::Session {
    std::unique_ptr<ByteStream> client;
    std::unique_ptr<ByteStream> target;
    std::weak_ptr<runtime_service::Abortable> relay; // once both streams are the relay's
    asio::ip::address peer;
    // True until the target is read or the session is evicted; while true the session counts in
    // its peer's handshaking load.
    bool handshaking = true;

    // Aborts the relay only while it still runs, then closes whichever streams the session still
    // holds; once the relay has taken them both pointers are empty.
    void close() {
        if (const auto running = relay.lock())
            running->abort();
        if (client)
            client->close();
        if (target)
            target->close();
    }
};

// The UDP socket that speaks to targets for one client address.
struct NodeServer::Association {
    explicit Association(const asio::any_io_executor &executor) : socket(executor), idleTimer(executor) {}
    asio::ip::udp::endpoint client;
    asio::ip::udp::socket socket;
    asio::steady_timer idleTimer;
    // Refreshed by traffic in both directions; the idle timer and eviction compare against it.
    std::chrono::steady_clock::time_point lastUsed = std::chrono::steady_clock::now();
};

std::shared_ptr<NodeServer> NodeServer::create(asio::any_io_executor executor, NodeCredentials credentials,
                                               std::uint16_t port, NodeServerOptions options) {
    // Built straight into a shared_ptr, because start, stop and every coroutine call
    // shared_from_this.
    return std::shared_ptr<NodeServer>(new NodeServer(std::move(executor), credentials, port, options));
}

NodeServer::NodeServer(asio::any_io_executor executor, NodeCredentials credentials, std::uint16_t port,
                       NodeServerOptions options)
    : m_executor(std::move(executor)), m_credentials(credentials), m_options(options), m_acceptor(m_executor),
      m_udp(m_executor), m_answerBuffer(kMaxDatagram),
      m_replayFilter(std::make_shared<SaltFilter>(m_options.replayCapacity)), m_random(std::random_device{}()) {
    // An inverted range would break the uniform distribution in refusedCloseDelay, so the minimum
    // wins.
    if (m_options.refusedCloseMax < m_options.refusedCloseMin)
        m_options.refusedCloseMax = m_options.refusedCloseMin;
    // One resolver, made here if none was given, serves every session and datagram lookup.
    if (!m_options.resolver) {
        runtime_service::ResolverOptions resolverOptions;
        resolverOptions.sockets = m_options.sockets;
        m_options.resolver = runtime_service::makeResolver(m_executor, resolverOptions);
    }
    // Listens on loopback only; the port actually bound is read back into m_port, so the UDP
    // socket can use the same number.
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    m_acceptor.open(endpoint.protocol());
    runtime_service::keepFromChildren(m_acceptor);
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    // Same port for datagrams; a rare clash with an unrelated UDP user leaves TCP working.
    std::error_code error;
    // UDP errors go into error rather than being thrown. Any failure closes the socket, and start
    // then skips the datagram loop.
    m_udp.open(asio::ip::udp::v4(), error);
    runtime_service::keepFromChildren(m_udp);
    if (!error)
        m_udp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), m_port), error);
    // Non-blocking so the synchronous send_to in associationLoop fails on a full buffer instead of
    // stalling the executor.
    if (!error)
        m_udp.non_blocking(true, error);
    if (error) {
        std::error_code ignored;
        m_udp.close(ignored);
    }
}

NodeServer::~NodeServer() = default;

void NodeServer::start() {
    // Both loops run detached; each holds the server alive until it ends.
    asio::co_spawn(m_executor, acceptLoop(), asio::detached);
    if (m_udp.is_open())
        asio::co_spawn(m_executor, datagramLoop(), asio::detached);
}

void NodeServer::stop() {
    // Posted so closeAll runs on the executor alongside the coroutines it interrupts; the captured
    // pointer keeps the server alive until then.
    asio::post(m_executor, [self = shared_from_this()] { self->closeAll(); });
}

void NodeServer::closeAll() {
    // Set first, so loops woken by the closes below see it and exit instead of retrying.
    m_stopped = true;
    std::error_code ignored;
    runtime_service::closeListener(m_acceptor);
    m_udp.close(ignored);
    // Closing makes each session's pending read or relay fail; sessionEnded still runs from there
    // and decrements m_active.
    for (const auto &weak : m_sessions) {
        if (const auto session = weak.lock())
            session->close();
    }
    m_sessions.clear();
    // Closing the socket ends associationLoop, and cancelling the timer ends expireWhenIdle.
    for (const auto &[client, association] : m_associations) {
        association->socket.close(ignored);
        association->idleTimer.cancel();
    }
    m_associations.clear();
    m_associationCount = 0;
}

NodeCounters NodeServer::counters() const {
    NodeCounters counters;
    counters.acceptedSessions = m_accepted;
    counters.activeSessions = m_active;
    counters.rejectedSessions = m_rejected;
    // The byte counters are atomics fed through pointers handed to relays; the rest are plain
    // members.
    counters.bytesFromClients = std::int64_t(m_fromClients.load(std::memory_order_relaxed));
    counters.bytesToClients = std::int64_t(m_toClients.load(std::memory_order_relaxed));
    counters.datagrams = m_datagrams;
    counters.associations = m_associationCount;
    counters.replays = m_replays;
    counters.draining = m_draining;
    return counters;
}

asio::awaitable<void> NodeServer::acceptLoop() {
    const auto self = shared_from_this();
    while (!m_stopped) {
        std::error_code error;
        auto token = asio::redirect_error(asio::use_awaitable, error);
        asio::ip::tcp::socket socket = co_await m_acceptor.async_accept(token);
        if (error) {
            // An aborted accept means the acceptor was closed, so the loop ends.
            if (error == asio::error::operation_aborted || m_stopped)
                co_return;
            continue; // e.g. out of descriptors for a moment
        }
        runtime_service::keepFromChildren(socket);
        // Expired weak pointers are pruned on each accept, keeping the list no longer than the
        // live sessions plus new arrivals.
        m_sessions.remove_if([](const std::weak_ptr<Session> &weak) { return weak.expired(); });
        const auto remote = socket.remote_endpoint(error);
        // If the peer is already gone or there is no room, the socket is destroyed at the end of
        // this pass and the attempt counts as rejected.
        if (error || !makeRoomFor(remote.address())) {
            ++m_rejected;
            continue;
        }
        ++m_accepted;
        ++m_active;
        auto session = std::make_shared<Session>();
        session->peer = remote.address();
        // operator[] creates a zero load the first time a peer is seen.
        PeerLoad &load = m_peers[session->peer];
        ++load.sessions;
        ++load.handshaking;
        session->client =
            SessionStream::server(std::make_unique<TcpByteStream>(std::move(socket)), m_credentials, m_replayFilter);
        m_sessions.push_back(session);
        asio::co_spawn(m_executor, serveSession(session), asio::detached);
    }
}

bool NodeServer::makeRoomFor(const asio::ip::address &peer) {
    // At the global cap nothing is evicted: the newcomer is refused.
    if (m_active >= std::int64_t(m_options.maxSessions))
        return false;
    // Re-read on each use because closeOldestHandshake can change or erase the peer's entry.
    const auto load = [this, &peer] {
        const auto found = m_peers.find(peer);
        return found == m_peers.end() ? PeerLoad{} : found->second;
    };
    // At the handshake cap the peer's oldest handshake gives way, whether or not one is found. At
    // the session cap the newcomer gets in only by evicting one; a peer at a session cap of 4 with
    // no sessions still handshaking is refused.
    if (load().handshaking >= m_options.maxHandshakesPerPeer)
        closeOldestHandshake(peer);
    if (load().sessions >= m_options.maxSessionsPerPeer)
        return closeOldestHandshake(peer);
    return true;
}

bool NodeServer::closeOldestHandshake(const asio::ip::address &peer) {
    // m_sessions keeps accept order, since pruning preserves order, so the first match is the
    // oldest handshake.
    for (const auto &weak : m_sessions) {
        const auto session = weak.lock();
        if (!session || !session->handshaking || session->peer != peer)
            continue;
        // Counted out at once; the session's own end follows when its read fails.
        handshakeDone(*session);
        if (const auto found = m_peers.find(peer); found != m_peers.end() && --found->second.sessions == 0)
            m_peers.erase(found);
        // An unspecified peer marks the session as counted out, so sessionEnded only decrements
        // m_active for it.
        session->peer = asio::ip::address();
        session->close();
        return true;
    }
    return false;
}

void NodeServer::handshakeDone(Session &session) {
    if (!session.handshaking)
        return;
    session.handshaking = false;
    --m_peers[session.peer].handshaking;
}

void NodeServer::sessionEnded(Session &session) {
    --m_active;
    if (session.peer.is_unspecified())
        return; // evicted: counted out already
    handshakeDone(session);
    const auto found = m_peers.find(session.peer);
    if (found != m_peers.end() && --found->second.sessions == 0)
        m_peers.erase(found);
    session.peer = asio::ip::address();
}

asio::awaitable<void> NodeServer::serveSession(std::shared_ptr<Session> session) {
    const auto self = shared_from_this();
    // Covers reading the target, the lookup and the connect; if it fires, the session closes and
    // the pending await fails.
    auto handshakeTimer = std::make_shared<asio::steady_timer>(m_executor, m_options.handshakeTimeout);
    handshakeTimer->async_wait([session](std::error_code error) {
        if (!error)
            session->close();
    });
    std::error_code failure;
    try {
        // The client is still the SessionStream here, because only the relay takes it away.
        auto &stream = static_cast<SessionStream &>(*session->client);
        TargetAddress target = co_await stream.readTarget();
        // Frees the peer's handshake slot as soon as the target is known, before the slower lookup
        // and connect.
        handshakeDone(*session);
        const std::uint16_t port = target.port;
        // The connect time-out covers the lookup: the answer used is the only one asked for.
        const auto startedAt = std::chrono::steady_clock::now();
        const runtime_service::Addresses addresses = co_await addressesOf(std::move(target), m_options.connectTimeout);
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const auto &address : addresses)
            endpoints.emplace_back(address, port);
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt);
        // With a 5000 ms connect timeout and a 1200 ms lookup, connectTcp gets 3800 ms.
        if (spent >= m_options.connectTimeout)
            throw std::system_error(TunnelErrc::timedOut);
        const std::chrono::milliseconds left = m_options.connectTimeout - spent;
        auto connect = connectTcp(std::move(endpoints), left, m_options.sockets);
        auto socket = co_await std::move(connect);
        handshakeTimer->cancel();
        // If the node stopped during the connect, the new socket is dropped at co_return instead
        // of being relayed.
        if (m_stopped) {
            session->close();
            sessionEnded(*session);
            co_return;
        }
        session->target = std::make_unique<TcpByteStream>(std::move(socket));
    } catch (const std::system_error &error) {
        failure = error.code();
    }
    // Every failure counts as rejected. Failures that look like a probe are drained and closed
    // after a delay unless the node is stopping; the others are closed at once.
    if (failure) {
        handshakeTimer->cancel();
        ++m_rejected;
        if (failure == TunnelErrc::replayedSalt)
            ++m_replays;
        if (isProbe(failure) && !m_stopped)
            co_await closeLater(session);
        session->close();
        sessionEnded(*session);
        co_return;
    }
    runtime_service::RelayEnds ends;
    // Moving the streams leaves the session's pointers empty, so a later close reaches only the
    // relay, through the weak pointer.
    ends.client = std::move(session->client);
    ends.upstream = std::move(session->target);
    ends.uplink.carried = &m_fromClients;
    ends.downlink.carried = &m_toClients;
    runtime_service::RelayOptions options;
    options.idleTimeout = m_options.idleTimeout;
    // Holds the server, and with it the counters, until the relay is done.
    options.finished = [self, session] { self->sessionEnded(*session); };
    // Held weakly: Session::close aborts the relay only while something else keeps it alive.
    session->relay = runtime_service::startRelay(m_executor, std::move(ends), std::move(options));
}

std::chrono::milliseconds NodeServer::refusedCloseDelay() {
    // Inclusive at both ends: a range of 500 to 2000 yields any whole millisecond from 500 to
    // 2000.
    std::uniform_int_distribution<std::int64_t> between(m_options.refusedCloseMin.count(),
                                                        m_options.refusedCloseMax.count());
    return std::chrono::milliseconds(between(m_random));
}

asio::awaitable<void> NodeServer::closeLater(std::shared_ptr<Session> session) {
    // Drains the raw stream under the cipher, since the session layer has already failed.
    ByteStream &stream = static_cast<SessionStream &>(*session->client).lower();
    ++m_draining;
    auto deadline = std::make_shared<asio::steady_timer>(m_executor, refusedCloseDelay());
    // At the deadline what is still unread is taken too, so the close is a plain end, not a reset.
    deadline->async_wait([session, &stream](std::error_code error) {
        if (error)
            return;
        try {
            // Reads until nothing more is ready or the peer ends. Errors are swallowed because the
            // close follows regardless.
            while (stream.canReadNow() && stream.readNow(discardBuffer()).value_or(0) > 0) {
            }
        } catch (const std::system_error &) {
        }
        session->close();
    });
    bool ended = false;
    try {
        // nullopt means nothing is ready yet, so wait; 0 means the peer ended. If the stream stops
        // being readable, the loop leaves with ended false.
        while (!ended && stream.canReadNow()) {
            const std::optional<std::size_t> read = stream.readNow(discardBuffer());
            if (!read)
                co_await stream.waitReadable();
            else
                ended = *read == 0;
        }
    } catch (const std::system_error &) {
        ended = false; // closed: by the deadline, an eviction or the node's stop
    }
    // If the drain did not end cleanly, no wait happens here and the caller's close follows at
    // once.
    if (ended) {
        // The peer finished sending: the close still waits for the deadline.
        std::error_code ignored;
        auto token = asio::redirect_error(asio::use_awaitable, ignored);
        co_await deadline->async_wait(token);
    }
    deadline->cancel();
    // m_draining counts sessions inside this drain and is reported by counters().
    --m_draining;
}

asio::awaitable<void> NodeServer::datagramLoop() {
    const auto self = shared_from_this();
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    while (!m_stopped) {
        std::error_code error;
        asio::ip::udp::endpoint client;
        auto token = asio::redirect_error(asio::use_awaitable, error);
        const auto into = asio::buffer(buffer);
        const std::size_t received = co_await m_udp.async_receive_from(into, client, token);
        if (error) {
            if (error == asio::error::operation_aborted || m_stopped)
                co_return;
            continue;
        }
        std::vector<std::uint8_t> packet(buffer.begin(), buffer.begin() + std::ptrdiff_t(received));
        // Each packet is copied to its exact size and forwarded in its own coroutine, so a slow
        // lookup does not hold up later receives.
        asio::co_spawn(m_executor, forwardDatagram(client, std::move(packet)), asio::detached);
    }
}

asio::awaitable<void> NodeServer::forwardDatagram(asio::ip::udp::endpoint client, std::vector<std::uint8_t> packet) {
    const auto self = shared_from_this();
    OpenedDatagram opened;
    // The packet is opened before the replay check, so only authentic salts ever enter the filter.
    if (openDatagram(m_credentials.method, m_credentials.masterKey, packet, opened))
        co_return; // not ours: dropped without a word, like any stray datagram
    // The salt is the first 32 bytes of the packet; a salt seen before drops the datagram.
    if (m_replayFilter->checkAndAdd(std::span<const std::uint8_t>(packet.data(), kSaltSize))) {
        ++m_replays;
        co_return; // sent before: dropped the same way
    }
    const std::uint16_t port = opened.address.port;
    runtime_service::Addresses addresses;
    try {
        // Datagram lookups share the connect time-out; any failure drops the datagram.
        addresses = co_await addressesOf(std::move(opened.address), m_options.connectTimeout);
    } catch (const std::system_error &) {
        co_return; // dropped, as a datagram nobody can deliver is
    }
    // The node may have stopped while the lookup was pending.
    if (m_stopped)
        co_return;
    const asio::ip::udp::endpoint target(addresses.front(), port);
    std::error_code error;

    // One association per client endpoint, reused for every target that client names.
    auto found = m_associations.find(client);
    if (found == m_associations.end()) {
        // At capacity the least recently used association is closed before a new one is created.
        if (m_associations.size() >= m_options.maxAssociations)
            evictLeastRecentAssociation();
        auto created = std::make_shared<Association>(m_executor);
        created->client = client;
        error = runtime_service::openOutbound(created->socket, target.protocol(), m_options.sockets);
        if (!error)
            created->socket.non_blocking(true, error);
        // If the socket cannot be opened, the datagram is dropped and nothing is recorded.
        if (error)
            co_return;
        found = m_associations.emplace(client, created).first;
        m_associationCount = std::int64_t(m_associations.size());
        // Starts listening for the target's answers on the new socket.
        asio::co_spawn(m_executor, associationLoop(created), asio::detached);
    }
    const std::shared_ptr<Association> association = found->second;
    association->lastUsed = std::chrono::steady_clock::now();
    ++m_datagrams;
    const auto payload = asio::buffer(opened.payload);
    auto token = asio::redirect_error(asio::use_awaitable, error);
    // A send error is ignored: the datagram is simply lost.
    co_await association->socket.async_send_to(payload, target, token);
}

asio::awaitable<runtime_service::Addresses> NodeServer::addressesOf(TargetAddress target,
                                                                    std::chrono::milliseconds timeout) {
    std::error_code error;
    // A fixed name wins over any lookup; a fixed value that does not parse as an address fails as
    // NameNotFound.
    if (const auto fixed = m_options.fixedNames.find(target.host); fixed != m_options.fixedNames.end()) {
        const auto address = asio::ip::make_address(fixed->second, error);
        if (error)
            throw std::system_error(make_error_code(runtime_service::OutboundError::NameNotFound));
        co_return runtime_service::Addresses{address};
    }
    const auto parsed = runtime_service::Target::fromHost(target.host, target.port);
    if (!parsed)
        throw std::system_error(make_error_code(runtime_service::OutboundError::NameNotFound));
    // Captures copies of the resolver, executor, target and closed set, so the lookup can outlive
    // this frame.
    LookupStart start = [resolver = m_options.resolver, executor = m_executor, parsed = *parsed,
                         closed = m_options.closedTargets](runtime_service::NameResolver::Handler done) {
        return runtime_service::lookUpTarget(*resolver, executor, parsed, {}, closed, std::move(done));
    };
    auto lookup = addressesWithin(std::move(start), timeout);
    runtime_service::Addresses addresses = co_await std::move(lookup);
    co_return addresses;
}

asio::awaitable<void> NodeServer::expireWhenIdle(std::shared_ptr<Association> association) {
    while (association->socket.is_open()) {
        // Re-armed from lastUsed on every pass. For example, with last use at t=0 and traffic at
        // t=40, the timer fires at 60, sees 20 s of idleness and re-arms for 100.
        association->idleTimer.expires_at(association->lastUsed + kAssociationIdle);
        std::error_code error;
        auto token = asio::redirect_error(asio::use_awaitable, error);
        co_await association->idleTimer.async_wait(token);
        // A cancel from eviction or closeAll ends the watch.
        if (error)
            co_return;
        if (std::chrono::steady_clock::now() - association->lastUsed >= kAssociationIdle) {
            std::error_code ignored;
            // The closed socket also makes associationLoop's wait fail, and that loop then removes
            // the map entry.
            association->socket.close(ignored);
        }
    }
}

void NodeServer::evictLeastRecentAssociation() {
    // Linear scan over all associations, run only when the map is full.
    const auto oldest = std::min_element(m_associations.begin(), m_associations.end(), [](const auto &a, const auto &b) {
        return a.second->lastUsed < b.second->lastUsed;
    });
    // The map can be empty here when maxAssociations is 0.
    if (oldest == m_associations.end())
        return;
    std::error_code ignored;
    oldest->second->socket.close(ignored);
    oldest->second->idleTimer.cancel();
    m_associations.erase(oldest);
    m_associationCount = std::int64_t(m_associations.size());
}

asio::awaitable<void> NodeServer::associationLoop(std::shared_ptr<Association> association) {
    const auto self = shared_from_this();
    // The idle watcher runs alongside this loop and shares the association.
    asio::co_spawn(m_executor, expireWhenIdle(association), asio::detached);
    for (;;) {
        // Waits without a buffer of its own: an idle association holds only its socket.
        std::error_code error;
        auto token = asio::redirect_error(asio::use_awaitable, error);
        co_await association->socket.async_wait(asio::socket_base::wait_read, token);
        if (error || m_stopped)
            break;
        asio::ip::udp::endpoint source;
        // Nothing is awaited between this receive and the send below, so the loop never suspends
        // while using m_answerBuffer and m_sealedAnswer.
        const std::size_t received = association->socket.receive_from(asio::buffer(m_answerBuffer), source, 0, error);
        // A readiness report with no datagram behind it goes back to waiting.
        if (error == asio::error::would_block || error == asio::error::try_again)
            continue;
        if (error)
            break;
        association->lastUsed = std::chrono::steady_clock::now();
        // The answer's header carries the responding address and port, so the client learns who
        // answered.
        const TargetAddress from{source.address().to_string(), source.port()};
        const std::span<const std::uint8_t> payload(m_answerBuffer.data(), received);
        if (sealDatagram(m_credentials.method, m_credentials.masterKey, from, payload, m_sealedAnswer))
            continue;
        // The node's own salt goes into the filter, so this answer, if sent back to the node,
        // fails checkAndAdd as a replay.
        m_replayFilter->add(std::span<const std::uint8_t>(m_sealedAnswer.data(), kSaltSize));
        // A full send buffer drops the answer, as the network would.
        m_udp.send_to(asio::buffer(m_sealedAnswer), association->client, 0, error);
    }
    // After an eviction the entry may hold a newer association for the same client, so only this
    // one is removed.
    const auto found = m_associations.find(association->client);
    if (found != m_associations.end() && found->second == association) {
        m_associations.erase(found);
        m_associationCount = std::int64_t(m_associations.size());
    }
}

} // namespace brimlo::tunnel
