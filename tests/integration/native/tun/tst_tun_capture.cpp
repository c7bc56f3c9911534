// TUN capture end to end, in two network namespaces: a "client" whose default route leads to an
// "internet" (documentation addresses) holding a stock shadowsocks node and the servers. With the
// capture on in the client, plain curl (no proxy setting) and a UDP exchange reach their servers
// byte for byte, and what crosses the client's uplink is only the node's address and port, with
// none of the plaintext. A destination of a direct rule leaves in the clear, as smart mode says.

#include "capture_network.h"

#include "capture/tun/capture_engine.h"
#include "capture/tun/capture_setup.h"
#include "dataplane/data_plane.h"
#include "tunnel/tunnel_outbound.h"

#include <QStandardPaths>
#include <QtTest>

using namespace brimlo::testing;
using namespace brimlo::tun;
using brimlo::runtime_service::DataPlane;
using brimlo::runtime_service::DataPlaneSettings;
using brimlo::runtime_service::DirectRules;
using brimlo::runtime_service::RoutingMode;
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

    Capture(NetworkNamespaces &ns, RoutingMode mode, std::vector<IpPrefix> directRanges)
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
        error = plane.startEngine([descriptor](brimlo::runtime_service::ProxyContext &context, std::error_code &failure) {
            CaptureEngineSettings engine;
            engine.tunDescriptor = descriptor;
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
        QTest::newRow("IPv4 global") << int(RoutingMode::Global) << QString::fromLatin1(kServer);
        QTest::newRow("IPv4 smart") << int(RoutingMode::Smart) << QString::fromLatin1(kServer);
        QTest::newRow("IPv6 global") << int(RoutingMode::Global) << QString::fromLatin1(kServer6);
        QTest::newRow("IPv6 smart") << int(RoutingMode::Smart) << QString::fromLatin1(kServer6);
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
        Capture capture(ns, RoutingMode(mode), {{asio::ip::make_address(kDirectServer), 32}});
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
        Capture capture(ns, RoutingMode::Smart, {{asio::ip::make_address(kDirectServer), 32}});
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
};

QTEST_GUILESS_MAIN(TunCaptureTest)
#include "tst_tun_capture.moc"
