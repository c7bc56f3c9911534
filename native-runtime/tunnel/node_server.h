#pragma once
// The node side of the protocol: accepts sessions on a loopback TCP port, reads each one's
// target, connects to it and relays; the same port on UDP relays datagrams (DNS). Used for
// the built-in entry nodes and landing hosts, which are nodes like any other, only in-process.
//
// Every member runs on the executor's thread, except counters() and port(), which any thread
// may call.
//
// Probes learn nothing: a session whose first bytes do not verify (wrong key, garbage) or whose
// salt was seen before (a recorded session sent again) gets no reply and no reset; the node
// keeps reading and discarding for a random time, then closes. A replayed datagram is dropped.
//
// Fair limits: sessions in all and per peer address; of a peer's sessions, those still in their
// handshake (no key shown yet) are few, and a newcomer beyond them closes that peer's oldest,
// so silent connections cannot lock out a client that holds the key. Datagram associations are
// bounded too: past the bound the one unused longest goes.

#include "dataplane/routing/host_networks.h"
#include "dataplane/routing/name_resolver.h"
#include "dataplane/relay/relay.h"
#include "tunnel/node_credentials.h"
#include "tunnel/byte_stream.h"
#include "tunnel/salt_filter.h"
#include "tunnel/target_address.h"

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace brimlo::tunnel {

struct NodeCounters {
    std::int64_t acceptedSessions = 0;
    std::int64_t activeSessions = 0;
    std::int64_t rejectedSessions = 0; // handshake failed or target unreachable
    std::int64_t bytesFromClients = 0; // plaintext relayed towards targets
    std::int64_t bytesToClients = 0;   // plaintext relayed back
    std::int64_t datagrams = 0;        // datagrams relayed towards targets
    std::int64_t associations = 0;     // datagram associations open now
    std::int64_t replays = 0;          // sessions and datagrams refused for a salt seen before
    std::int64_t draining = 0;         // refused sessions being read until their close
};

struct NodeServerOptions {
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
    std::size_t maxSessions = 4096;
    std::size_t maxSessionsPerPeer = 1024;
    std::size_t maxHandshakesPerPeer = 64;
    std::size_t maxAssociations = 256;
    // Salts remembered against replays (memory: about 7 bytes per salt, touched as used). The
    // default suits a long-running node; a node only this machine reaches needs far fewer.
    std::size_t replayCapacity = 1'000'000;
    // How long a refused session is read before it is closed, drawn anew for every session.
    std::chrono::milliseconds refusedCloseMin{std::chrono::seconds(5)};
    std::chrono::milliseconds refusedCloseMax{std::chrono::seconds(30)};
    // Names this node answers itself instead of asking the resolver (name -> address text), so
    // a built-in exit can stand for hosts that only exist in a test. Taken as they are.
    std::map<std::string, std::string> fixedNames;
    // Set for a node on this machine that stands for one elsewhere (a built-in landing host):
    // targets, given or resolved, that are closed to peers of this machine are refused.
    std::shared_ptr<runtime_service::HostNetworks> closedTargets;
    // Names are resolved once per session or datagram, and that answer is used. None makes the
    // runtime's resolver on the node's executor.
    std::shared_ptr<runtime_service::NameResolver> resolver;
    // For every socket towards a target.
    runtime_service::OutboundSocketOptions sockets;
};

class NodeServer : public std::enable_shared_from_this<NodeServer> {
public:
    // Binds TCP and UDP on 127.0.0.1 (port 0: one the system picks, the same for both).
    // Throws std::system_error when the port cannot be bound.
    static std::shared_ptr<NodeServer> create(asio::any_io_executor executor, NodeCredentials credentials,
                                              std::uint16_t port = 0, NodeServerOptions options = {});
    ~NodeServer();

    std::uint16_t port() const { return m_port; }
    // Starts accepting; call once.
    void start();
    // Closes the listeners and every session. Any thread; returns at once.
    void stop();
    NodeCounters counters() const;

private:
    struct Session;
    struct Association;
    struct PeerLoad {
        std::size_t sessions = 0;
        std::size_t handshaking = 0;
    };

    NodeServer(asio::any_io_executor executor, NodeCredentials credentials, std::uint16_t port,
               NodeServerOptions options);

    asio::awaitable<void> acceptLoop();
    // Room for one more session of `peer`, closing its oldest handshake where that makes room.
    bool makeRoomFor(const asio::ip::address &peer);
    bool closeOldestHandshake(const asio::ip::address &peer);
    void handshakeDone(Session &session);
    void sessionEnded(Session &session);
    void evictLeastRecentAssociation();
    asio::awaitable<void> serveSession(std::shared_ptr<Session> session);
    // Reads and discards what a refused session sends, for a random time, then closes it.
    asio::awaitable<void> closeLater(std::shared_ptr<Session> session);
    std::chrono::milliseconds refusedCloseDelay();
    asio::awaitable<void> datagramLoop();
    asio::awaitable<void> associationLoop(std::shared_ptr<Association> association);
    static asio::awaitable<void> expireWhenIdle(std::shared_ptr<Association> association);
    asio::awaitable<void> forwardDatagram(asio::ip::udp::endpoint client, std::vector<std::uint8_t> packet);
    // The addresses a target leads to; throws TargetNotAllowed, NameNotFound, LookupTimedOut or
    // timedOut.
    asio::awaitable<runtime_service::Addresses> addressesOf(TargetAddress target, std::chrono::milliseconds timeout);
    void closeAll();

    asio::any_io_executor m_executor;
    NodeCredentials m_credentials;
    NodeServerOptions m_options;
    asio::ip::tcp::acceptor m_acceptor;
    asio::ip::udp::socket m_udp;
    std::uint16_t m_port = 0;
    bool m_stopped = false;
    std::list<std::weak_ptr<Session>> m_sessions; // in the order accepted
    std::map<asio::ip::address, PeerLoad> m_peers;
    std::map<asio::ip::udp::endpoint, std::shared_ptr<Association>> m_associations;
    std::vector<std::uint8_t> m_answerBuffer; // every association reads its answers into this one
    std::vector<std::uint8_t> m_sealedAnswer;
    std::shared_ptr<SaltFilter> m_replayFilter; // TCP and UDP alike
    std::mt19937_64 m_random;

    std::atomic<std::int64_t> m_accepted{0};
    std::atomic<std::int64_t> m_active{0};
    std::atomic<std::int64_t> m_rejected{0};
    std::atomic<std::int64_t> m_datagrams{0};
    std::atomic<std::int64_t> m_associationCount{0};
    std::atomic<std::int64_t> m_replays{0};
    std::atomic<std::int64_t> m_draining{0};
    // Plaintext relayed each way, counted by the relays.
    std::atomic<std::uint64_t> m_fromClients{0};
    std::atomic<std::uint64_t> m_toClients{0};
};

} // namespace brimlo::tunnel
