// Our tunnel against shadowsocks-libev, an implementation written elsewhere: our client through
// one ss-server and through a chain of two, datagrams through ss-server, and ss-local's client
// through our node. Skipped when shadowsocks-libev is not installed.

#include "support/asio_run.h"
#include "tunnel_fetch.h"
#include "support/loopback_servers.h"
#include "support/shadowsocks_process.h"
#include "support/socks5_connect.h"

#include "tunnel/byte_stream.h"
#include "tunnel/datagram_exchange.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_dialer.h"
#include "tunnel/tunnel_error.h"

#include <QTest>

using namespace brimlo::tunnel;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

// Asks the SOCKS5 proxy on proxyPort for a connection to targetPort, wraps the connected socket as
// a stream and reads it through fetchThrough, the same reader that the tunnel fetches use, so
// ss-local's path is checked by the same means.
asio::awaitable<std::vector<std::uint8_t>> fetchViaSocks(std::uint16_t proxyPort, std::uint16_t targetPort) {
    asio::ip::tcp::socket socket = co_await socks5Connect(proxyPort, targetPort);
    TcpByteStream stream(std::move(socket));
    std::vector<std::uint8_t> received = co_await fetchThrough(stream);
    co_return received;
}

// The optional from cipherMethodFromName is dereferenced unchecked, so the method must be a name
// it knows; every name in the data rows here is one of the two ciphers listed there. The key comes
// from the password through masterKeyFromPassword.
NodeEndpoint nodeAt(std::uint16_t port, const QString &method, const char *password) {
    return {"127.0.0.1", port, {*cipherMethodFromName(method.toStdString()), masterKeyFromPassword(password)}};
}

} // namespace

class TunnelInteropTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // init runs before every test function, so each one is skipped when ss-server is missing;
    // ssLocalThroughOurNode checks for ss-local on its own as well.
    void init() {
        if (!ShadowsocksProcess::available(QStringLiteral("ss-server")))
            QSKIP("shadowsocks-libev (ss-server) is not installed");
    }

    // Each method gets two rows, one hop and two hops, so four rows in all.
    void ourClientThroughSsServer_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("hops");
        for (const char *method : {"chacha20-ietf-poly1305", "aes-256-gcm"}) {
            QTest::addRow("%s, one ss-server", method) << QString::fromLatin1(method) << 1;
            QTest::addRow("%s, chain of two", method) << QString::fromLatin1(method) << 2;
        }
    }
    // Both ss-server processes start even for one hop. The landing node is appended only when hops
    // is 2, so the one-hop rows never send traffic to it.
    void ourClientThroughSsServer() {
        QFETCH(QString, method);
        QFETCH(int, hops);
        asio::io_context io;
        // 2 << 20 bytes is 2 MiB, seeded with 11.
        ContentServer content(io, randomContent(2 << 20, 11));
        auto entry = ShadowsocksProcess::server(method, QStringLiteral("entry-pass"));
        auto landing = ShadowsocksProcess::server(method, QStringLiteral("landing-pass"));
        // Either process failing to start fails the row here rather than later as a network error.
        QVERIFY(entry && landing);
        std::vector<NodeEndpoint> route{nodeAt(entry->port(), method, "entry-pass")};
        if (hops == 2)
            route.push_back(nodeAt(landing->port(), method, "landing-pass"));
        // runAsio drives io until the fetch completes and returns its value; the content server
        // runs on the same io, so it can answer only while runAsio is running.
        const auto received = runAsio(io, fetch(route, {"127.0.0.1", content.port()}));
        // Sizes are compared first, so a mismatch reports the two lengths instead of a bare
        // equality failure.
        QCOMPARE(received.size(), content.content().size());
        QVERIFY(received == content.content());

        // The same route by name: the node resolves the destination.
        const auto byName = runAsio(io, fetch(route, {"localhost", content.port()}));
        QVERIFY(byName == content.content());
    }

    // These rows are also reused by ssLocalThroughOurNode.
    void wrongKeyFailsCleanly_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("chacha20-ietf-poly1305") << QStringLiteral("chacha20-ietf-poly1305");
        QTest::newRow("aes-256-gcm") << QStringLiteral("aes-256-gcm");
    }
    // ss-server answers a wrong key with silence (so probes learn nothing): the first-reply
    // time-out turns that into a clear failure instead of a hang.
    void wrongKeyFailsCleanly() {
        QFETCH(QString, method);
        asio::io_context io;
        ContentServer content(io, randomContent(1000));
        auto node = ShadowsocksProcess::server(method, QStringLiteral("the key"));
        QVERIFY(node);
        const std::vector<NodeEndpoint> route{nodeAt(node->port(), method, "not the key")};
        TunnelTimeouts timeouts;
        // 500 ms bounds how long the silent server is waited on before noReply.
        timeouts.firstReply = 500ms;
        QCOMPARE(asioFailure(io, fetch(route, {"127.0.0.1", content.port()}, timeouts)),
                 std::error_code(TunnelErrc::noReply));
        // Zero requests shows that ss-server never opened the destination under the wrong key.
        QCOMPARE(content.requests(), 0);
    }

    void datagramsThroughSsServer() {
        asio::io_context io;
        DatagramEchoServer echo(io);
        const QString method = QStringLiteral("chacha20-ietf-poly1305");
        auto node = ShadowsocksProcess::server(method, QStringLiteral("udp-pass"));
        QVERIFY(node);
        const std::vector<NodeEndpoint> route{nodeAt(node->port(), method, "udp-pass")};
        // An arbitrary six-byte payload; the echo server only prefixes it.
        const std::vector<std::uint8_t> query{0x12, 0x34, 1, 0, 0, 1};
        const auto answer = runAsio(io, exchange(route, {"127.0.0.1", echo.port()}, query));
        // The expected answer is "echo:" followed by the query, 5 + 6 = 11 bytes.
        std::vector<std::uint8_t> expected{'e', 'c', 'h', 'o', ':'};
        expected.insert(expected.end(), query.begin(), query.end());
        QVERIFY(answer == expected);
    }

    // ss-local is an independent client: our node must serve it.
    void ssLocalThroughOurNode_data() {
        // ss-local is run with both ciphers, the same two rows as the wrong-key test.
        wrongKeyFailsCleanly_data();
    }
    void ssLocalThroughOurNode() {
        QFETCH(QString, method);
        if (!ShadowsocksProcess::available(QStringLiteral("ss-local")))
            QSKIP("ss-local is not installed");
        asio::io_context io;
        ContentServer content(io, randomContent(1 << 20, 12));
        const NodeCredentials credentials{*cipherMethodFromName(method.toStdString()), masterKeyFromPassword("ours")};
        auto node = NodeServer::create(io.get_executor(), credentials);
        // The node must be listening before ss-local is launched against its port.
        node->start();
        auto local = ShadowsocksProcess::local(method, QStringLiteral("ours"), node->port());
        QVERIFY(local);
        const auto received = runAsio(io, fetchViaSocks(local->port(), content.port()));
        QVERIFY(received == content.content());
        // A single SOCKS connection must give exactly one session, and the node must hand ss-local
        // exactly the content's byte count.
        QCOMPARE(node->counters().acceptedSessions, 1);
        QCOMPARE(node->counters().bytesToClients, std::int64_t(content.content().size()));
        node->stop();
    }
};

// Builds main on a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(TunnelInteropTest)
#include "tst_tunnel_interop.moc"
