// Our client through our own nodes on loopback: one hop and two, both ciphers, wrong keys,
// nodes that are down, datagrams, a landing host that refuses this machine, and fair limits.

#include "support/asio_run.h"
#include "tunnel_fetch.h"
#include "support/loopback_servers.h"

#include "tunnel/datagram_exchange.h"
#include "tunnel/node_server.h"
#include "tunnel/session_stream.h"
#include "tunnel/tunnel_dialer.h"
#include "tunnel/tunnel_error.h"

#include "dataplane/routing/host_networks.h"

#include <asio/this_coro.hpp>

#include <QTest>

using namespace brimlo::tunnel;
using namespace brimlo::testing;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(brimlo::tunnel::CipherMethod)

namespace {

NodeCredentials credentials(CipherMethod method, const char *password) {
    return {method, masterKeyFromPassword(password)};
}

NodeEndpoint endpointOf(const NodeServer &node, NodeCredentials credentials) {
    return {"127.0.0.1", node.port(), credentials};
}

// A stream through `node` from a socket bound to `source` (a loopback address of its own, so
// the node sees another peer). Reading starts the session: the request goes out with it.
asio::awaitable<std::unique_ptr<ByteStream>> dialFrom(const char *source, NodeEndpoint node, TargetAddress target) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(source), 0});
    const asio::ip::tcp::endpoint to(asio::ip::address_v4::loopback(), node.port);
    co_await socket.async_connect(to, asio::use_awaitable);
    std::unique_ptr<ByteStream> stream =
        SessionStream::client(std::make_unique<TcpByteStream>(std::move(socket)), node.credentials, target, 5s);
    co_return stream;
}

// Accepts connections and holds them open, counting them.
class HoldingServer {
public:
    explicit HoldingServer(asio::io_context &io) : m_acceptor(io, {asio::ip::address_v4::loopback(), 0}) { accept(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::size_t held() const { return m_held.size(); }

private:
    void accept() {
        m_acceptor.async_accept([this](const std::error_code &error, asio::ip::tcp::socket socket) {
            if (error)
                return;
            m_held.push_back(std::move(socket));
            accept();
        });
    }
    asio::ip::tcp::acceptor m_acceptor;
    std::vector<asio::ip::tcp::socket> m_held;
};

// Runs `io` until `done` holds (or a guard against hangs runs out).
std::uint16_t closedPort(asio::io_context &io) {
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

} // namespace

class TunnelNodesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fetchThroughNodes_data() {
        QTest::addColumn<CipherMethod>("method");
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("size");
        for (const auto method : {CipherMethod::chacha20IetfPoly1305, CipherMethod::aes256Gcm}) {
            const auto name = cipherMethodName(method).data();
            QTest::addRow("%s, one hop, small", name) << method << 1 << 100;
            QTest::addRow("%s, one hop, 3 MiB", name) << method << 1 << (3 << 20);
            QTest::addRow("%s, two hops, 3 MiB", name) << method << 2 << (3 << 20);
        }
    }
    void fetchThroughNodes() {
        QFETCH(CipherMethod, method);
        QFETCH(int, hops);
        QFETCH(int, size);
        asio::io_context io;
        ContentServer content(io, randomContent(std::size_t(size)));
        // Each node has its own key; the landing host's differs from the entry node's.
        const auto entryKey = credentials(method, "entry secret");
        const auto landingKey = credentials(method, "landing secret");
        auto entry = NodeServer::create(io.get_executor(), entryKey);
        auto landing = NodeServer::create(io.get_executor(), landingKey);
        entry->start();
        landing->start();

        std::vector<NodeEndpoint> route{endpointOf(*entry, entryKey)};
        if (hops == 2)
            route.push_back(endpointOf(*landing, landingKey));
        const auto received = runAsio(io, fetch(route, {"127.0.0.1", content.port()}));
        QCOMPARE(received.size(), content.content().size());
        QVERIFY(received == content.content());

        // Bytes crossed every node of the route and no other.
        QCOMPARE(entry->counters().acceptedSessions, 1);
        QVERIFY(entry->counters().bytesToClients >= size);
        QCOMPARE(landing->counters().acceptedSessions, hops == 2 ? 1 : 0);
        QCOMPARE(landing->counters().bytesToClients, hops == 2 ? std::int64_t(size) : 0);
        entry->stop();
        landing->stop();
    }

    // A relay starts reading (which sends the header) and writing at the same moment; the bytes
    // must still leave in order, through both sessions.
    void readAndWriteStartTogether() {
        asio::io_context io;
        ContentServer content(io, randomContent(200000, 5));
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "k");
        auto entry = NodeServer::create(io.get_executor(), key);
        auto landing = NodeServer::create(io.get_executor(), key);
        entry->start();
        landing->start();
        const std::vector<NodeEndpoint> route{endpointOf(*entry, key), endpointOf(*landing, key)};
        std::shared_ptr<ByteStream> stream = runAsio(io, openTunnelStream(route, {"127.0.0.1", content.port()}));
        auto received = std::make_shared<std::vector<std::uint8_t>>();
        auto readAll = [](std::shared_ptr<ByteStream> from,
                          std::shared_ptr<std::vector<std::uint8_t>> into) -> asio::awaitable<void> {
            std::vector<std::uint8_t> buffer(4096);
            for (;;) {
                const std::size_t read = co_await from->readSome(buffer);
                if (read == 0)
                    co_return;
                into->insert(into->end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(read));
            }
        };
        bool readDone = false;
        asio::co_spawn(io, readAll(stream, received), [&](std::exception_ptr) { readDone = true; });
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        runAsio(io, stream->writeAll({reinterpret_cast<const std::uint8_t *>(request.data()), request.size()}));
        io.restart();
        while (!readDone && io.run_one_for(std::chrono::seconds(20))) {
        }
        QVERIFY(readDone);
        QVERIFY(*received == content.content());
    }

    // A wrong key anywhere on the route: the node stays silent, like a host with nothing behind
    // the port, and the first-reply time-out turns that into a clear code at the first read.
    void wrongKey_data() {
        QTest::addColumn<bool>("wrongOnLanding");
        QTest::newRow("entry node") << false;
        QTest::newRow("landing host") << true;
    }
    void wrongKey() {
        QFETCH(bool, wrongOnLanding);
        asio::io_context io;
        ContentServer content(io, randomContent(100));
        const auto key = credentials(CipherMethod::aes256Gcm, "right");
        const auto wrong = credentials(CipherMethod::aes256Gcm, "wrong");
        auto entry = NodeServer::create(io.get_executor(), key);
        auto landing = NodeServer::create(io.get_executor(), key);
        entry->start();
        landing->start();
        const std::vector<NodeEndpoint> route{endpointOf(*entry, wrongOnLanding ? key : wrong),
                                              endpointOf(*landing, wrongOnLanding ? wrong : key)};
        TunnelTimeouts timeouts;
        timeouts.firstReply = 300ms;
        QCOMPARE(asioFailure(io, fetch(route, {"127.0.0.1", content.port()}, timeouts)),
                 std::error_code(TunnelErrc::noReply));
        QCOMPARE((wrongOnLanding ? landing : entry)->counters().rejectedSessions, 1);
        QCOMPARE((wrongOnLanding ? landing : entry)->counters().draining, 1);
        QCOMPARE(content.requests(), 0);
    }

    void unreachable() {
        asio::io_context io;
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "k");
        ContentServer content(io, randomContent(10));
        auto entry = NodeServer::create(io.get_executor(), key);
        entry->start();
        const TargetAddress destination{"127.0.0.1", content.port()};

        // The entry node itself refuses.
        const std::vector<NodeEndpoint> deadEntry{{"127.0.0.1", closedPort(io), key}};
        QCOMPARE(asioFailure(io, fetch(deadEntry, destination)), std::error_code(TunnelErrc::nodeUnreachable));

        // The landing host is down: the entry node cannot reach it and closes the session.
        const std::vector<NodeEndpoint> deadLanding{endpointOf(*entry, key), {"127.0.0.1", closedPort(io), key}};
        QCOMPARE(asioFailure(io, fetch(deadLanding, destination)), std::error_code(TunnelErrc::closedWithoutReply));
        QCOMPARE(entry->counters().rejectedSessions, 1);

        // A node that takes the connection and never answers.
        asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
        const std::vector<NodeEndpoint> silentNode{{"127.0.0.1", silent.local_endpoint().port(), key}};
        TunnelTimeouts timeouts;
        timeouts.firstReply = 200ms;
        QCOMPARE(asioFailure(io, fetch(silentNode, destination, timeouts)), std::error_code(TunnelErrc::noReply));

        // A stopped node refuses new sessions.
        entry->stop();
        io.restart();
        io.poll();
        const std::vector<NodeEndpoint> stopped{endpointOf(*entry, key)};
        QCOMPARE(asioFailure(io, fetch(stopped, destination)), std::error_code(TunnelErrc::nodeUnreachable));
    }

    // A landing host that goes away while a download runs breaks that stream, not the node.
    void landingFailsMidSession() {
        asio::io_context io;
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "k");
        ContentServer content(io, randomContent(10));
        auto entry = NodeServer::create(io.get_executor(), key);
        auto landing = NodeServer::create(io.get_executor(), key);
        entry->start();
        landing->start();
        // The destination never answers, so the stream is open when the landing host stops.
        asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
        const std::vector<NodeEndpoint> route{endpointOf(*entry, key), endpointOf(*landing, key)};
        const TargetAddress quiet{"127.0.0.1", silent.local_endpoint().port()};
        std::unique_ptr<ByteStream> stream = runAsio(io, openTunnelStream(route, quiet));
        const std::string hello = "hello";
        runAsio(io, stream->writeAll({reinterpret_cast<const std::uint8_t *>(hello.data()), hello.size()}));
        landing->stop();
        std::vector<std::uint8_t> buffer(16);
        QCOMPARE(asioFailure(io, stream->readSome(buffer)), std::error_code(TunnelErrc::closedWithoutReply));

        // The entry node keeps serving other routes.
        const std::vector<NodeEndpoint> direct{endpointOf(*entry, key)};
        QVERIFY(runAsio(io, fetch(direct, {"127.0.0.1", content.port()})) == content.content());
    }

    void datagrams_data() {
        QTest::addColumn<CipherMethod>("method");
        QTest::addColumn<int>("hops");
        QTest::newRow("chacha, one hop") << CipherMethod::chacha20IetfPoly1305 << 1;
        QTest::newRow("aes, two hops") << CipherMethod::aes256Gcm << 2;
    }
    void datagrams() {
        QFETCH(CipherMethod, method);
        QFETCH(int, hops);
        asio::io_context io;
        DatagramEchoServer echo(io);
        const auto entryKey = credentials(method, "e");
        const auto landingKey = credentials(method, "l");
        auto entry = NodeServer::create(io.get_executor(), entryKey);
        auto landing = NodeServer::create(io.get_executor(), landingKey);
        entry->start();
        landing->start();
        std::vector<NodeEndpoint> route{endpointOf(*entry, entryKey)};
        if (hops == 2)
            route.push_back(endpointOf(*landing, landingKey));
        const std::vector<std::uint8_t> query{'d', 'n', 's', 0, 1, 2};
        const auto answer = runAsio(io, exchange(route, {"127.0.0.1", echo.port()}, query));
        const std::vector<std::uint8_t> expected{'e', 'c', 'h', 'o', ':', 'd', 'n', 's', 0, 1, 2};
        QVERIFY(answer == expected);
        QCOMPARE(entry->counters().datagrams, 1);
        QCOMPARE(landing->counters().datagrams, hops == 2 ? 1 : 0);

        // Under a wrong key the node stays silent; the exchange gives up at its time-out.
        std::vector<NodeEndpoint> wrong{endpointOf(*entry, credentials(method, "not it"))};
        QCOMPARE(asioFailure(io, exchangeDatagram(wrong, {"127.0.0.1", echo.port()}, query, 300ms)),
                 std::error_code(TunnelErrc::timedOut));
    }

    // A landing host that stands for a machine elsewhere refuses this machine, by address, by
    // number or by a name that resolves here; names its profile fixes are its operator's word.
    void landingHostRefusesThisMachine_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("served");
        QTest::newRow("loopback address") << "127.0.0.1" << false;
        QTest::newRow("loopback as one number") << "2130706433" << false;
        QTest::newRow("name of loopback") << "localhost" << false;
        QTest::newRow("fixed name") << "exit.test" << true;
    }
    void landingHostRefusesThisMachine() {
        QFETCH(QString, target);
        QFETCH(bool, served);
        asio::io_context io;
        ContentServer content(io, randomContent(500, 3));
        DatagramEchoServer echo(io);
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "landing");
        NodeServerOptions options;
        options.closedTargets =
            std::make_shared<brimlo::runtime_service::HostNetworks>([](const std::string &) { return false; });
        options.fixedNames = {{"exit.test", "127.0.0.1"}};
        auto landing = NodeServer::create(io.get_executor(), key, 0, options);
        landing->start();
        const std::vector<NodeEndpoint> route{endpointOf(*landing, key)};
        const std::string host = target.toStdString();

        const std::error_code fetched = asioFailure(io, fetch(route, {host, content.port()}, {5s, 5s}));
        QCOMPARE(!fetched, served);
        QCOMPARE(content.requests(), served ? 1 : 0);
        const std::vector<std::uint8_t> query{'q'};
        const std::error_code exchanged = asioFailure(io, exchangeDatagram(route, {host, echo.port()}, query, 500ms));
        QCOMPARE(!exchanged, served);
    }

    // Connections from the key holder's own address that never show the key cannot lock it out:
    // past a few, a newcomer closes the oldest of them.
    void silentConnectionsDoNotLockOutTheKeyHolder() {
        asio::io_context io;
        ContentServer content(io, randomContent(1000, 4));
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "k");
        NodeServerOptions options;
        options.maxSessionsPerPeer = 8;
        options.maxHandshakesPerPeer = 4;
        auto node = NodeServer::create(io.get_executor(), key, 0, options);
        node->start();
        std::vector<asio::ip::tcp::socket> silent;
        for (int i = 0; i < 20; ++i) {
            silent.emplace_back(io);
            silent.back().connect({asio::ip::address_v4::loopback(), node->port()});
        }
        QVERIFY(runUntil(io, [&] { return node->counters().acceptedSessions == 20; }));
        QVERIFY(runAsio(io, fetch({endpointOf(*node, key)}, {"127.0.0.1", content.port()})) == content.content());
        QVERIFY(node->counters().activeSessions <= 8);
    }

    // A peer whose sessions are all in use gets no more, while another peer still does.
    void onePeerCannotTakeEverySession() {
        asio::io_context io;
        HoldingServer holder(io);
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "k");
        NodeServerOptions options;
        options.maxSessionsPerPeer = 2;
        auto node = NodeServer::create(io.get_executor(), key, 0, options);
        node->start();
        const NodeEndpoint endpoint = endpointOf(*node, key);
        const TargetAddress target{"127.0.0.1", holder.port()};
        auto startReading = [](std::shared_ptr<ByteStream> stream, std::shared_ptr<std::error_code> ended) -> asio::awaitable<void> {
            std::array<std::uint8_t, 64> buffer{};
            try {
                while (co_await stream->readSome(buffer) > 0) {
                }
                *ended = asio::error::eof;
            } catch (const std::system_error &error) {
                *ended = error.code();
            }
        };
        std::vector<std::shared_ptr<ByteStream>> streams;
        std::vector<std::shared_ptr<std::error_code>> ends;
        for (const char *source : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
            streams.push_back(runAsio(io, dialFrom(source, endpoint, target)));
            ends.push_back(std::make_shared<std::error_code>());
            asio::co_spawn(io, startReading(streams.back(), ends.back()), asio::detached);
            if (streams.size() == 2)
                QVERIFY(runUntil(io, [&] { return holder.held() == 2; })); // both in use
        }
        QVERIFY(runUntil(io, [&] { return holder.held() == 3 && bool(*ends[2]); }));
        QVERIFY(!*ends[0] && !*ends[1] && !*ends[3]); // still open
        QCOMPARE(node->counters().rejectedSessions, 1);
        for (const auto &stream : streams)
            stream->close();
    }

    // Datagram associations are bounded: past the bound the one unused longest goes, and every
    // client still gets its answer.
    void datagramAssociationsAreBounded() {
        asio::io_context io;
        DatagramEchoServer echo(io);
        const auto key = credentials(CipherMethod::chacha20IetfPoly1305, "k");
        NodeServerOptions options;
        options.maxAssociations = 4;
        auto node = NodeServer::create(io.get_executor(), key, 0, options);
        node->start();
        const std::vector<std::uint8_t> query{'d', 'n', 's'};
        for (int client = 0; client < 10; ++client) {
            // Every exchange comes from a socket (an association) of its own.
            const auto answer = runAsio(io, exchange({endpointOf(*node, key)}, {"127.0.0.1", echo.port()}, query));
            QCOMPARE(answer.size(), query.size() + 5);
            QVERIFY(node->counters().associations <= 4);
        }
        QCOMPARE(node->counters().datagrams, 10);
    }
};

QTEST_GUILESS_MAIN(TunnelNodesTest)
#include "tst_tunnel_nodes.moc"
