// TUN capture end to end, in two network namespaces: a "client" whose default route leads to an
// "internet" (documentation addresses) holding a stock shadowsocks node and the servers. With the
// capture on in the client, plain curl (no proxy setting) and a UDP exchange reach their servers
// byte for byte, and what crosses the client's uplink is only the node's address and port, with
// none of the plaintext. A destination of a direct rule leaves in the clear, as smart mode says.
// Segments far past an Ethernet frame cross both ways whole, and a burst of more datagrams than
// the engine reads in one turn is carried whole. A route without IPv6 has IPv6 refused at once.

#include "capture_network.h"

#include "capture/tun/capture_engine.h"
#include "capture/tun/capture_setup.h"
#include "dataplane/data_plane.h"
#include "tunnel/tunnel_outbound.h"

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <netinet/tcp.h>

#include <set>

using namespace brimlo::testing;
using namespace brimlo::tun;
using brimlo::runtime_service::DataPlane;
using brimlo::runtime_service::DataPlaneSettings;
using brimlo::runtime_service::DirectRules;
using DataPlaneRoutingMode = brimlo::runtime_service::RoutingMode;
using brimlo::tunnel::NodeEndpoint;
using brimlo::tunnel::TunnelOutbound;
using brimlo::tunnel::TunnelRoute;

namespace {

using namespace brimlo::testing::capture;

// The capture in the client namespace: device and routing (the privileged half) and the data
// plane with its engine, the route going through the node.
struct Capture {
    DataPlane plane;
    QString problem;

    // `carryIpv6` false: a route that carries no IPv6 (the tun still takes it, and refuses it).
    Capture(NetworkNamespaces &ns, DataPlaneRoutingMode mode, std::vector<IpPrefix> directRanges, bool carryIpv6 = true)
        : plane([](asio::io_context &io, std::shared_ptr<brimlo::runtime_service::NameResolver> resolver,
                   const brimlo::runtime_service::OutboundSocketOptions &sockets) {
              const NodeEndpoint node{kNode, kNodePort,
                                      {*brimlo::tunnel::cipherMethodFromName(kMethod),
                                       brimlo::tunnel::masterKeyFromPassword(kPassword)}};
              return std::make_unique<TunnelOutbound>(io, TunnelRoute{node, std::nullopt}, [](std::error_code) {},
                                                      brimlo::tunnel::TunnelTimeouts{}, std::map<std::string, std::string>{}, nullptr,
                                                      resolver, sockets);
          }) {
        NamespaceScope scope(ns.name(QStringLiteral("client")));
        if (!scope.entered()) {
            problem = QStringLiteral("cannot enter the client namespace");
            return;
        }
        RoutingPlan plan;
        // The node leaves by the main table (until the runtime's own sockets carry the mark).
        plan.directRanges = std::move(directRanges);
        plan.directRanges.push_back({asio::ip::make_address(kNode), 32});
        std::error_code error;
        const CaptureDevice device = setUpCapture(TunSettings{}, plan, error);
        if (error) {
            problem = QStringLiteral("capture set-up: %1").arg(QString::fromStdString(error.message()));
            return;
        }
        DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.policy.mode = mode;
        settings.policy.rules = std::make_shared<DirectRules>(DirectRules::parse(std::string(kDirectServer) + "/32\n"));
        if (std::holds_alternative<brimlo::runtime_service::ListenFailure>(plane.start(settings))) {
            ::close(device.descriptor);
            problem = QStringLiteral("the data plane did not start");
            return;
        }
        const int descriptor = device.descriptor;
        error = plane.startEngine([descriptor, carryIpv6](brimlo::runtime_service::ProxyContext &context,
                                                          std::error_code &failure) {
            CaptureEngineSettings engine;
            engine.tunDescriptor = descriptor;
            engine.carryIpv6 = carryIpv6;
            return std::shared_ptr<brimlo::runtime_service::Abortable>(CaptureEngine::start(context, engine, failure));
        });
        if (error)
            problem = QStringLiteral("engine: %1").arg(QString::fromStdString(error.message()));
    }
    ~Capture() {
        plane.stop();
    }
};

} // namespace

class TunCaptureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { requireCaptureTools(); }

    void capturedTraffic_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("server");
        QTest::newRow("IPv4 global") << int(DataPlaneRoutingMode::Global) << QString::fromLatin1(kServer);
        QTest::newRow("IPv4 smart") << int(DataPlaneRoutingMode::Smart) << QString::fromLatin1(kServer);
        QTest::newRow("IPv6 global") << int(DataPlaneRoutingMode::Global) << QString::fromLatin1(kServer6);
        QTest::newRow("IPv6 smart") << int(DataPlaneRoutingMode::Smart) << QString::fromLatin1(kServer6);
    }

    // curl and a UDP exchange without any proxy setting arrive whole; the uplink carries only
    // the node's address and port, and none of the plaintext.
    void capturedTraffic() {
        QFETCH(int, mode);
        QFETCH(QString, server);
        NetworkNamespaces ns(QStringLiteral("tuncap"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        Internet internet;
        QVERIFY(internet.start(ns));
        UplinkCapture uplink(ns.name(QStringLiteral("client")), kUplink);
        QVERIFY(uplink.ready());
        Capture capture(ns, DataPlaneRoutingMode(mode), {{asio::ip::make_address(kDirectServer), 32}});
        QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));

        const bool v6 = server.contains(QLatin1Char(':'));
        const QString url = v6 ? QStringLiteral("http://[%1]/").arg(server) : QStringLiteral("http://%1/").arg(server);
        const Run fetched = fetchIn(ns.name(QStringLiteral("client")), url);
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output == QByteArray(reinterpret_cast<const char *>(internet.body.data()), qsizetype(internet.body.size())));

        const QByteArray datagram = QByteArrayLiteral("captured datagram ") + QByteArray::number(mode) + server.toLatin1();
        QCOMPARE(exchangeDatagram(ns.name(QStringLiteral("client")), server.toLatin1().constData(), datagram),
                 QByteArray("echo:") + datagram);

        const std::vector<std::uint8_t> bodyStart(internet.body.begin(), internet.body.begin() + 64);
        const std::vector<std::uint8_t> datagramBytes(datagram.begin(), datagram.end());
        verifyOnlyNodeOnUplink(uplink, {bodyStart, datagramBytes}, true);
    }

    // In smart mode a direct rule's destination leaves in the clear, not through the node.
    void directRuleLeavesInTheClear() {
        NetworkNamespaces ns(QStringLiteral("tundir"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        Internet internet;
        QVERIFY(internet.start(ns));
        UplinkCapture uplink(ns.name(QStringLiteral("client")), kUplink);
        QVERIFY(uplink.ready());
        Capture capture(ns, DataPlaneRoutingMode::Smart, {{asio::ip::make_address(kDirectServer), 32}});
        QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));

        const Run fetched = fetchIn(ns.name(QStringLiteral("client")), QStringLiteral("http://%1/").arg(QLatin1String(kDirectServer)));
        QCOMPARE(fetched.exitCode, 0);
        QCOMPARE(fetched.output.size(), qsizetype(internet.body.size()));
        int direct = 0;
        for (const auto &bytes : uplink.drain()) {
            const auto seen = endpointsOf(bytes);
            QVERIFY(seen);
            if (seen->protocol != kProtocolTcp)
                continue;
            QVERIFY(!isNode(seen->source, seen->sourcePort) && !isNode(seen->destination, seen->destinationPort));
            if (seen->destination == asio::ip::make_address(kDirectServer) && seen->destinationPort == kHttpPort)
                ++direct;
        }
        QVERIFY(direct > 0);
    }

    void segmentsPastAnEthernetFrame_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("IPv4") << QString::fromLatin1(kServer);
        QTest::newRow("IPv6") << QString::fromLatin1(kServer6);
    }

    // The tun's MTU lets each side send segments far larger than an Ethernet frame; they cross
    // the rewrite both ways and arrive whole: a request head of 256 KiB out, the 1 MiB body back.
    void segmentsPastAnEthernetFrame() {
        QFETCH(QString, server);
        NetworkNamespaces ns(QStringLiteral("tunbig"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        Internet internet;
        QVERIFY(internet.start(ns));
        Capture capture(ns, DataPlaneRoutingMode::Global, {});
        QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));

        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(server.toStdString()), kHttpPort);
        int fd = -1;
        {
            NamespaceScope scope(ns.name(QStringLiteral("client")));
            fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
        QVERIFY(fd >= 0);
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        timeval guard{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
        QCOMPARE(::connect(fd, endpoint.data(), socklen_t(endpoint.size())), 0);
        tcp_info info{};
        socklen_t size = sizeof(info);
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
        QVERIFY2(info.tcpi_snd_mss > 1500, qPrintable(QString::number(info.tcpi_snd_mss)));

        const std::string request = "GET / HTTP/1.0\r\nX-Filler: " + std::string(256 * 1024, 'f') + "\r\n\r\n";
        QCOMPARE(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        std::vector<std::uint8_t> answer;
        std::vector<std::uint8_t> buffer(256 * 1024);
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            answer.insert(answer.end(), buffer.begin(), buffer.begin() + n);
        QVERIFY(answer == httpResponse(internet.body));
        size = sizeof(info);
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
        QVERIFY2(info.tcpi_rcv_mss > 1500, qPrintable(QString::number(info.tcpi_rcv_mss)));
    }

    // More datagrams than the engine reads in one turn, all sent at once: every one is carried and
    // answered, none left behind in the device (datagrams are not sent again, so nothing else
    // would wake the engine for them).
    void aBurstPastOneTurnIsCarriedWhole() {
        NetworkNamespaces ns(QStringLiteral("tunburst"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        Internet internet;
        QVERIFY(internet.start(ns));
        Capture capture(ns, DataPlaneRoutingMode::Global, {});
        QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));

        const int fd = socketIn(ns.name(QStringLiteral("client")), SOCK_DGRAM);
        QVERIFY(fd >= 0);
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        int buffer = 4 << 20;
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)), 0);
        const sockaddr_in server = ipv4Endpoint(kServer, kEchoPort);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof(server)), 0);
        constexpr int kDatagrams = 150;
        std::set<QByteArray> expected;
        for (int index = 0; index < kDatagrams; ++index) {
            const QByteArray datagram = QByteArrayLiteral("burst ") + QByteArray::number(index);
            QCOMPARE(::send(fd, datagram.constData(), std::size_t(datagram.size()), 0), ssize_t(datagram.size()));
            expected.insert(QByteArrayLiteral("echo:") + datagram);
        }
        std::set<QByteArray> answered;
        QByteArray answer(2048, '\0');
        while (answered.size() < expected.size()) {
            const ssize_t size = ::recv(fd, answer.data(), std::size_t(answer.size()), 0);
            if (size <= 0)
                break; // the socket's 10 s guard: what is missing stays missing
            answered.insert(answer.left(size));
        }
        QCOMPARE(answered.size(), expected.size());
        QVERIFY(answered == expected);
    }

    // A route that carries no IPv6, on a machine with an IPv6 path of its own around the tunnel:
    // a TCP connection to an IPv6 server is reset and a datagram meets an ICMPv6 error, both at
    // once, so programs turn to IPv4 instead of waiting; nothing of it leaves on the uplink.
    void ipv6RefusedWithoutIpv6OnTheRoute() {
        NetworkNamespaces ns(QStringLiteral("tunno6"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        // The path a leak would take.
        QVERIFY(ns.in(QStringLiteral("internet"), {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("2001:db8:1::1/64"),
                                                   QStringLiteral("dev"), QStringLiteral("up1"), QStringLiteral("nodad")}));
        QVERIFY(ns.in(QStringLiteral("client"), {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("2001:db8:1::2/64"),
                                                 QStringLiteral("dev"), QLatin1String(kUplink), QStringLiteral("nodad")}));
        QVERIFY(ns.in(QStringLiteral("client"), {QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("add"),
                                                 QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("2001:db8:1::1")}));
        Internet internet;
        QVERIFY(internet.start(ns));
        const QString url = QStringLiteral("http://[%1]/").arg(QLatin1String(kServer6));
        QCOMPARE(fetchIn(client, url).exitCode, 0); // without the capture it would go that way

        Capture capture(ns, DataPlaneRoutingMode::Global, {}, false);
        QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));
        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());
        const asio::ip::tcp::endpoint web(asio::ip::make_address(kServer6), kHttpPort);
        const asio::ip::udp::endpoint echo(asio::ip::make_address(kServer6), kEchoPort);
        int stream, datagram;
        {
            NamespaceScope scope(client);
            stream = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            datagram = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        }
        const auto closeSockets = qScopeGuard([&] {
            ::close(stream);
            ::close(datagram);
        });
        // Bounds on a hang, well short of what unanswered retries would take.
        const timeval guard{10, 0};
        ::setsockopt(stream, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof(guard));
        ::setsockopt(datagram, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));

        const int connected = ::connect(stream, web.data(), socklen_t(web.size()));
        const int connectError = errno;
        QCOMPARE(connected, -1);
        QCOMPARE(connectError, ECONNREFUSED);
        QCOMPARE(::connect(datagram, echo.data(), socklen_t(echo.size())), 0);
        QCOMPARE(::send(datagram, "ping", 4, 0), ssize_t(4));
        char answer[64];
        const ssize_t received = ::recv(datagram, answer, sizeof(answer), 0);
        const int receiveError = errno;
        QCOMPARE(received, ssize_t(-1));
        QCOMPARE(receiveError, EACCES); // administratively prohibited
        const Run refused = fetchIn(client, url);
        QCOMPARE(refused.exitCode, 7); // curl: could not connect

        for (const auto &bytes : uplink.drain()) {
            const auto seen = endpointsOf(bytes);
            QVERIFY(seen);
            QVERIFY2(!seen->source.is_v6() || (seen->protocol != kProtocolTcp && seen->protocol != kProtocolUdp
                                                && seen->destination != asio::ip::make_address(kServer6)),
                     qPrintable(QString::fromStdString(seen->source.to_string() + " -> " + seen->destination.to_string())));
        }
    }
};

QTEST_GUILESS_MAIN(TunCaptureTest)
#include "tst_tun_capture.moc"
