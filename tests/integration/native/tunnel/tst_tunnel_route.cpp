// The local proxies with the tunnel as the route's way out: curl through SOCKS5 and HTTP reaches
// a destination through an entry node and a landing host, and a landing host that goes away fails
// the requests at once and is reported as a failure of the route while direct connections keep working.

#include "support/loopback_servers.h"

#include "dataplane/data_plane.h"
#include "support/routed_names.h"
#include "tunnel/io_thread.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_error.h"
#include "tunnel/tunnel_outbound.h"

#include <QProcess>
#include <QTcpSocket>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>

#include <mutex>

using namespace brimlo::tunnel;
using brimlo::testing::kLandingOnlyName;
using namespace brimlo::testing;
using brimlo::runtime_service::DataPlane;
using brimlo::runtime_service::DataPlaneSettings;
using brimlo::runtime_service::ProxyPorts;
using DataPlaneRoutingMode = brimlo::runtime_service::RoutingMode;

namespace {

// curl's exit code when its own time limit ended the transfer.
constexpr int kCurlTimedOut = 28;

// ContentServer sends its bytes as they are, so the body is wrapped in an HTTP/1.0 head whose
// Content-Length tells curl where it ends; a 1 MiB body gives "Content-Length: 1048576".
std::vector<std::uint8_t> httpResponse(const std::vector<std::uint8_t> &body) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::vector<std::uint8_t> response(head.begin(), head.end());
    response.insert(response.end(), body.begin(), body.end());
    return response;
}

// exitCode stays -1 unless curl exited normally, and body holds its standard output.
struct Curl {
    int exitCode = -1;
    QByteArray body;
};

Curl curl(const QStringList &proxyArguments, const QString &url) {
    QProcess process;
    // -sS hides progress but keeps errors. -v writes the proxy exchange to standard error, which
    // is logged below. --max-time 20 lies under the 30000 ms wait, so curl's own limit (exit 28)
    // ends a stuck transfer before the process wait gives up.
    QStringList arguments{QStringLiteral("-sS"), QStringLiteral("-v"), QStringLiteral("--max-time"), QStringLiteral("20")};
    arguments += proxyArguments;
    arguments << url;
    process.start(QStandardPaths::findExecutable(QStringLiteral("curl")), arguments);
    process.waitForFinished(30000);
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        qInfo("curl: %s", errors.constData());
    // A crashed or killed curl reports -1, so it cannot pass for exit code 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// The status code curl got; "000" when there was no answer.
QByteArray httpStatus(const QStringList &proxyArguments, const QString &url) {
    QProcess process;
    // -o /dev/null discards the body and -w prints only the status, so standard output holds just
    // the three-digit code.
    QStringList arguments{QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                          QStringLiteral("%{http_code}"), QStringLiteral("--max-time"), QStringLiteral("20")};
    arguments += proxyArguments;
    arguments << url;
    process.start(QStandardPaths::findExecutable(QStringLiteral("curl")), arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// The route's failure callback adds codes while the test's checks read them, and the mutex lets
// those run on different threads.
struct RouteFailures {
    std::mutex mutex;
    std::vector<std::error_code> seen;

    void add(std::error_code error) {
        std::lock_guard lock(mutex);
        seen.push_back(error);
    }
    bool contains(std::error_code error) {
        std::lock_guard lock(mutex);
        return std::find(seen.begin(), seen.end(), error) != seen.end();
    }
};

// A datagram through the SOCKS5 proxy's UDP relay (RFC 1928 UDP ASSOCIATE) to `name`:`port`,
// and the payload of the answer; empty when none came.
QByteArray socksDatagram(std::uint16_t socksPort, const QByteArray &name, std::uint16_t port, const QByteArray &payload) {
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, socksPort);
    if (!control.waitForConnected(5000))
        return {};
    // SOCKS5 greeting offering only the no-authentication method, then a UDP ASSOCIATE request
    // with an IPv4 address and port of zero.
    control.write(QByteArray("\x05\x01\x00", 3));
    control.write(QByteArray("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    QByteArray replies;
    // The two replies total 12 bytes: 2 for the method choice and 10 for the associate reply with
    // an IPv4 address.
    while (replies.size() < 12 && control.waitForReadyRead(5000))
        replies += control.readAll();
    // Byte 1 is the chosen method (0, no authentication), byte 3 the reply code (0, success), byte
    // 5 the address type (1, IPv4).
    if (replies.size() < 12 || replies[1] != 0 || replies[3] != 0 || replies[5] != 1)
        return {};
    // Bytes 10 and 11 are the relay's port, high byte first.
    const auto relayPort = quint16((quint8(replies[10]) << 8) | quint8(replies[11]));
    QUdpSocket udp;
    // Datagram header: two reserved bytes, fragment 0, address type 3 (a name), then one length
    // byte, so the name must be at most 255 bytes.
    QByteArray datagram("\x00\x00\x00\x03", 4);
    datagram += char(name.size());
    datagram += name;
    datagram += char(port >> 8);
    datagram += char(port & 0xFF);
    datagram += payload;
    udp.writeDatagram(datagram, QHostAddress::LocalHost, relayPort);
    if (!udp.waitForReadyRead(5000))
        return {};
    const QByteArray answer = udp.receiveDatagram().data();
    // RSV RSV FRAG, then an address header to skip.
    if (answer.size() < 4)
        return {};
    // Header length by address type: IPv4 4 + 4 + 2 = 10, IPv6 4 + 16 + 2 = 22, a name 4 + 1 + its
    // length + 2.
    const int header = answer[3] == 1 ? 4 + 4 + 2 : answer[3] == 4 ? 4 + 16 + 2 : 4 + 1 + quint8(answer[4]) + 2;
    return answer.mid(header);
}

} // namespace

class TunnelRouteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // initTestCase runs once, so skipping here skips every test in the class.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
    }

    void curlThroughBothHops() {
        // The nodes and test servers run on this thread, apart from the data plane's own.
        IoThread nodes;
        const std::vector<std::uint8_t> body = randomContent(1 << 20, 21);
        ContentServer content(nodes.context(), httpResponse(body));
        DatagramEchoServer echo(nodes.context());
        // Each hop has its own random key and cipher, so both cipher paths are used in one route.
        const NodeCredentials entryKey{CipherMethod::chacha20IetfPoly1305, randomKey()};
        const NodeCredentials landingKey{CipherMethod::aes256Gcm, randomKey()};
        NodeServerOptions landingOptions;
        landingOptions.fixedNames[kLandingOnlyName] = "127.0.0.1";
        auto entry = NodeServer::create(nodes.executor(), entryKey);
        auto landing = NodeServer::create(nodes.executor(), landingKey, 0, landingOptions);
        entry->start();
        landing->start();
        // Stop the nodes' thread before the servers it runs go away.
        const auto stopNodes = qScopeGuard([&] { nodes.stop(); });

        auto failures = std::make_shared<RouteFailures>();
        const TunnelRoute route{{"127.0.0.1", entry->port(), entryKey}, NodeEndpoint{"127.0.0.1", landing->port(), landingKey}};
        // The data plane calls this factory for its outbound with its own io_context and resolver;
        // every route failure is recorded in the shared RouteFailures.
        DataPlane plane([route, failures](asio::io_context &io, std::shared_ptr<brimlo::runtime_service::NameResolver> resolver,
                                          const brimlo::runtime_service::OutboundSocketOptions &) {
            return std::make_unique<TunnelOutbound>(io, route, [failures](std::error_code error) { failures->add(error); },
                                                    TunnelTimeouts{}, std::map<std::string, std::string>{}, nullptr,
                                                    resolver);
        });
        DataPlaneSettings settings;
        // Port 0 lets the system pick free ports, which are read back from ProxyPorts.
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.policy.mode = DataPlaneRoutingMode::Global;
        const auto started = plane.start(settings);
        // start returns ProxyPorts on success, and the test stops if it returned anything else.
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const ProxyPorts ports = std::get<ProxyPorts>(started);
        const QString url = QStringLiteral("http://%1:%2/").arg(QLatin1String(kLandingOnlyName)).arg(content.port());
        const QByteArray expected(reinterpret_cast<const char *>(body.data()), qsizetype(body.size()));

        // --socks5-hostname passes the name to the proxy unresolved, so the name reaches the
        // landing host for resolution.
        const QStringList socks{QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(ports.socks)};
        const QStringList http{QStringLiteral("--proxy"), QStringLiteral("http://127.0.0.1:%1").arg(ports.http)};
        // One fetch per proxy, which is why each node counts two sessions below.
        for (const QStringList &proxy : {socks, http}) {
            const Curl fetched = curl(proxy, url);
            QCOMPARE(fetched.exitCode, 0);
            QCOMPARE(fetched.body.size(), expected.size());
            QVERIFY(fetched.body == expected);
        }
        QCOMPARE(entry->counters().acceptedSessions, 2);
        QCOMPARE(landing->counters().acceptedSessions, 2);
        // The entry node carries both responses with their heads inside the landing host's
        // session, so it sends strictly more than two bodies. The landing host sends at least the
        // two bodies.
        QVERIFY(entry->counters().bytesToClients > 2 * std::int64_t(body.size()));
        QVERIFY(landing->counters().bytesToClients >= 2 * std::int64_t(body.size()));

        // Datagrams (DNS) take the same route.
        QCOMPARE(socksDatagram(ports.socks, kLandingOnlyName, echo.port(), "query"), QByteArray("echo:query"));
        // The one datagram crossed each hop once.
        QCOMPARE(entry->counters().datagrams, 1);
        QCOMPARE(landing->counters().datagrams, 1);

        // The landing host goes away: routed requests fail at once instead of waiting for an
        // answer (SOCKS5 closes without a reply, HTTP answers 502) and the route says why.
        landing->stop();
        const Curl broken = curl(socks, url);
        QVERIFY(broken.exitCode != 0);
        // Exit 28 would mean curl ran into its 20 s limit, i.e. the proxy held the request instead
        // of failing it.
        QVERIFY2(broken.exitCode != kCurlTimedOut, "the request waited for an answer that could not come");
        // The route's callback must have reported why the session ended.
        QVERIFY(failures->contains(TunnelErrc::closedWithoutReply));
        QCOMPARE(httpStatus(http, url), QByteArray("502"));

        // Loopback destinations never take the route and keep working.
        const Curl direct = curl(socks, QStringLiteral("http://127.0.0.1:%1/").arg(content.port()));
        QCOMPARE(direct.exitCode, 0);
        QVERIFY(direct.body == expected);
        // The plane stops before the scope guard stops the nodes' thread at scope exit.
        plane.stop();
    }

    void unreachableEntryNode() {
        IoThread nodes;
        // The port is taken from a bound acceptor and then closed, so connecting to it is refused.
        asio::ip::tcp::acceptor probe(nodes.context(), {asio::ip::address_v4::loopback(), 0});
        const std::uint16_t closed = probe.local_endpoint().port();
        probe.close();
        auto failures = std::make_shared<RouteFailures>();
        // No landing host, so the route is a single hop through the dead entry node.
        const TunnelRoute route{{"127.0.0.1", closed, {CipherMethod::aes256Gcm, randomKey()}}, std::nullopt};
        DataPlane plane([route, failures](asio::io_context &io, std::shared_ptr<brimlo::runtime_service::NameResolver> resolver,
                                          const brimlo::runtime_service::OutboundSocketOptions &) {
            return std::make_unique<TunnelOutbound>(io, route, [failures](std::error_code error) { failures->add(error); },
                                                    TunnelTimeouts{}, std::map<std::string, std::string>{}, nullptr,
                                                    resolver);
        });
        DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.policy.mode = DataPlaneRoutingMode::Global;
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const QStringList socks{QStringLiteral("--socks5-hostname"),
                                QStringLiteral("127.0.0.1:%1").arg(std::get<ProxyPorts>(started).socks)};
        // The destination is never reached, and only the failure and the reported code matter.
        QVERIFY(curl(socks, QStringLiteral("http://%1:80/").arg(QLatin1String(kLandingOnlyName))).exitCode != 0);
        // The refused entry node must reach the route's failure callback as nodeUnreachable.
        QVERIFY(failures->contains(TunnelErrc::nodeUnreachable));
        plane.stop();
    }
};

QTEST_GUILESS_MAIN(TunnelRouteTest)
#include "tst_tunnel_route.moc"
