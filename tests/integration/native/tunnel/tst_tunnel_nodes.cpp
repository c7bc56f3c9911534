// Our client through our own nodes on loopback: one hop and two, both ciphers, wrong keys,
// nodes that are down, and datagrams.

#include "support/asio_run.h"
#include "support/loopback_servers.h"

#include "tunnel/datagram_exchange.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_dialer.h"
#include "tunnel/tunnel_error.h"

#include <QtTest>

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

asio::awaitable<std::vector<std::uint8_t>> fetch(std::vector<NodeEndpoint> hops, TargetAddress destination,
                                                 TunnelTimeouts timeouts = {}) {
    std::unique_ptr<ByteStream> stream = co_await openTunnelStream(hops, destination, timeouts);
    std::vector<std::uint8_t> received = co_await fetchThrough(*stream);
    co_return received;
}

asio::awaitable<std::vector<std::uint8_t>> exchange(std::vector<NodeEndpoint> hops, TargetAddress destination,
                                                    std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> answer = co_await exchangeDatagram(hops, destination, payload, 5s);
    co_return answer;
}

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

    // A wrong key anywhere on the route ends the stream at its first read with a clear code.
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
        QCOMPARE(asioFailure(io, fetch(route, {"127.0.0.1", content.port()})),
                 std::error_code(TunnelErrc::closedWithoutReply));
        QCOMPARE((wrongOnLanding ? landing : entry)->counters().rejectedSessions, 1);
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
};

QTEST_GUILESS_MAIN(TunnelNodesTest)
#include "tst_tunnel_nodes.moc"
