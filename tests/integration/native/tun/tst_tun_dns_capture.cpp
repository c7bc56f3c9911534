// The capture's DNS, in the namespaces of the capture tests with a stock DNS server (dnsmasq) in
// the "internet" and the client's resolv.conf pointing at it. The real program answers every
// query that reaches its tun: a routed name is asked through the node (the uplink shows only the
// node, no port-53 packet), and curl by that name arrives whole; a direct-rule name in smart mode
// is resolved and fetched in the clear; DNS over TCP is answered, whole where UDP would cut the
// answer short; a connection with no DNS answer behind it is routed by the name in its first
// bytes, and the node gets that name. Without IPv6 on the route, AAAA questions get an empty
// answer.

#include "capture_network.h"
#include "capture_profile.h"
#include "capturing_runtime.h"

#include "capture/tun/capture_engine.h"
#include "capture/tun/capture_setup.h"
#include "dataplane/data_plane.h"
#include "tunnel/tunnel_outbound.h"

#include "../runtime_peer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace brimlo::testing;
using namespace brimlo::testing::capture;
using brimlo::native_test::initializeParams;
using brimlo::native_test::Json;
using brimlo::native_test::RuntimeUnderTest;

namespace {

constexpr char kDnsRoutedName[] = "routed.example";
constexpr char kDirectName[] = "direct.example";
constexpr char kUnansweredAddress[] = "203.0.113.99"; // no server there
constexpr char kHomeResolver[] = "10.0.0.53";         // a resolver only this network reaches
// A name whose answer (100 A records, some 1.6 KB) is cut short over UDP.
constexpr char kLargeName[] = "large.example";
constexpr int kLargeAnswerRecords = 100;

QString largeAnswerAddress(int index) {
    return QStringLiteral("198.51.%1.%2").arg(100 + index / 250).arg(index % 250 + 1);
}

// dnsmasq on the internet's name server address, in the foreground, with fixed answers.
struct NameServer {
    QProcess process;

    // `alsoListenOn`: more addresses to answer on than the internet's name server.
    bool start(const QString &internet, const QStringList &alsoListenOn = {}) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(process);
        QStringList largeAnswer;
        for (int index = 0; index < kLargeAnswerRecords; ++index)
            largeAnswer << QStringLiteral("--host-record=%1,%2").arg(QLatin1String(kLargeName), largeAnswerAddress(index));
        // It keeps root: a change of user would clear what ends it with the test.
        process.start(QStringLiteral("ip"),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), internet, QStringLiteral("dnsmasq"),
                       QStringLiteral("--keep-in-foreground"), QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"),
                       QStringLiteral("--conf-file=/dev/null"), QStringLiteral("--pid-file="), QStringLiteral("--bind-interfaces"),
                       QStringLiteral("--user=root"), QStringLiteral("--group=root"),
                       QStringLiteral("--listen-address=%1").arg((QStringList{QLatin1String(kNameServer)} + alsoListenOn).join(QLatin1Char(','))),
                       QStringLiteral("--address=/%1/%2").arg(QLatin1String(kDnsRoutedName), QLatin1String(kServer)),
                       QStringLiteral("--address=/%1/%2").arg(QLatin1String(kDnsRoutedName), QLatin1String(kServer6)),
                       QStringLiteral("--address=/%1/%2").arg(QLatin1String(kDirectName), QLatin1String(kDirectServer))}
                          + largeAnswer);
        if (!process.waitForStarted(5000))
            return false;
        // Ready once it answers.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (process.state() != QProcess::Running)
                return false;
            const Run asked = runIn(internet, QStringLiteral("dig"),
                                    {QStringLiteral("+short"), QStringLiteral("+time=1"), QStringLiteral("+tries=1"),
                                     QStringLiteral("@%1").arg(QLatin1String(kNameServer)), QLatin1String(kDnsRoutedName)});
            if (asked.output.trimmed() == kServer)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~NameServer() {
        process.kill();
        process.waitForFinished(5000);
    }
};

// /etc/netns/<client>/resolv.conf, which "ip netns exec" puts in place of /etc/resolv.conf.
struct ClientResolvConf {
    QString folder;

    explicit ClientResolvConf(const QString &ns) : folder(QStringLiteral("/etc/netns/") + ns) {
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/resolv.conf"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray("nameserver ") + kNameServer + "\n");
    }
    ~ClientResolvConf() { QDir(folder).removeRecursively(); }
};

void requireDnsTools() {
    requireCaptureTools();
    for (const char *tool : {"dig", "dnsmasq"}) {
        if (!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            || !QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            continue;
        const QString missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(missing));
        QSKIP(qPrintable(missing));
    }
}

QStringList digArguments(const char *name, const QStringList &extra) {
    return QStringList{QStringLiteral("+short"), QStringLiteral("+time=5"), QStringLiteral("+tries=1")} + extra
        + QStringList{QLatin1String(name)};
}

// What "dig +short" prints for `name` inside `ns`, trimmed.
QByteArray digIn(const QString &ns, const char *name, const QStringList &extra = {}) {
    return runIn(ns, QStringLiteral("dig"), digArguments(name, extra)).output.trimmed();
}

struct Seen {
    bool port53 = false;
    bool plainDnsToServer = false;
    bool plainRequestToDirect = false;
};

Seen look(UplinkCapture &uplink, const std::string &request) {
    Seen seen;
    for (const auto &bytes : uplink.drain()) {
        const auto packet = endpointsOf(bytes);
        if (!packet || (packet->protocol != kProtocolTcp && packet->protocol != kProtocolUdp))
            continue;
        if (packet->destinationPort == 53 || packet->sourcePort == 53)
            seen.port53 = true;
        if (packet->destination == asio::ip::make_address(kNameServer) && packet->destinationPort == 53)
            seen.plainDnsToServer = seen.plainDnsToServer || contains(packet->payload, {'d', 'i', 'r', 'e', 'c', 't'});
        if (packet->destination == asio::ip::make_address(kDirectServer) && packet->destinationPort == kHttpPort)
            seen.plainRequestToDirect = seen.plainRequestToDirect || contains(packet->payload, {request.begin(), request.end()});
    }
    return seen;
}

// The device this machine's own unmarked traffic to `address` leaves by.
QString deviceTowards(const QString &ns, const QString &address, const QStringList &selectors = {}) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), ns, QStringLiteral("-j"), QStringLiteral("route"),
                                               QStringLiteral("get"), address} + selectors);
    ip.waitForFinished(10000);
    const Json routes = Json::parse(ip.readAllStandardOutput().toStdString(), nullptr, false);
    return routes.is_array() && routes.size() == 1 ? QString::fromStdString(routes[0].value("dev", std::string())) : QString();
}

QByteArray bodyOf(const Internet &internet) {
    return QByteArray(reinterpret_cast<const char *>(internet.body.data()), qsizetype(internet.body.size()));
}

// The capture in-process (device, routing, data plane and engine), for what the program does
// not offer: a route that carries no IPv6.
struct InProcessCapture {
    brimlo::runtime_service::DataPlane plane;
    QString problem;

    InProcessCapture(NetworkNamespaces &ns, bool carryIpv6)
        : plane([](asio::io_context &io, std::shared_ptr<brimlo::runtime_service::NameResolver> resolver,
                   const brimlo::runtime_service::OutboundSocketOptions &sockets) {
              const brimlo::tunnel::NodeEndpoint node{kNode, kNodePort,
                                                      {*brimlo::tunnel::cipherMethodFromName(kMethod),
                                                       brimlo::tunnel::masterKeyFromPassword(kPassword)}};
              return std::make_unique<brimlo::tunnel::TunnelOutbound>(
                  io, brimlo::tunnel::TunnelRoute{node, std::nullopt}, [](std::error_code) {}, brimlo::tunnel::TunnelTimeouts{},
                  std::map<std::string, std::string>{}, nullptr, resolver, sockets);
          }) {
        NamespaceScope scope(ns.name(QStringLiteral("client")));
        if (!scope.entered()) {
            problem = QStringLiteral("cannot enter the client namespace");
            return;
        }
        RoutingPlan plan;
        plan.ipv6 = carryIpv6;
        // The node leaves by the main table: this process's sockets carry no mark.
        plan.directRanges.push_back({asio::ip::make_address(kNode), 32});
        std::error_code error;
        const CaptureDevice device = setUpCapture(TunSettings{}, plan, error);
        if (error) {
            problem = QStringLiteral("capture set-up: %1").arg(QString::fromStdString(error.message()));
            return;
        }
        brimlo::runtime_service::DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.policy.mode = brimlo::runtime_service::RoutingMode::Global;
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
    ~InProcessCapture() {
        plane.stop();
    }
};

} // namespace

class TunDnsCaptureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { requireDnsTools(); }

    void routedNamesResolveThroughTheNode_data() {
        QTest::addColumn<QString>("routingMode");
        QTest::newRow("smart") << QStringLiteral("smart");
        QTest::newRow("global") << QStringLiteral("global");
    }

    // The client's resolver is asked through the tun: the query goes through the node to the
    // server it was sent to, over UDP and over TCP; curl by name arrives whole; a connection
    // whose name came with no DNS answer (curl --resolve to an address without a server) is
    // routed by its HTTP Host, and the node reaches the name's real server. The uplink shows
    // only the node, and no port-53 packet.
    void routedNamesResolveThroughTheNode() {
        QFETCH(QString, routingMode);
        NetworkNamespaces ns(QStringLiteral("tundns"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        NameServer dns;
        QVERIFY(dns.start(ns.name(QStringLiteral("internet"))));
        ClientResolvConf resolvConf(client);
        Json profile = nodeProfile();
        profile["direct_rules"] = Json::array({kDirectName});
        CapturingRuntime capturing(client, routingMode.toLatin1().constData(), profile);
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());

        QCOMPARE(digIn(client, kDnsRoutedName), QByteArray(kServer));
        QCOMPARE(digIn(client, kDnsRoutedName, {QStringLiteral("+tcp")}), QByteArray(kServer));
        // The tun's peer, which systemd-resolved is told to ask, answers from the machine's own
        // resolver (the client's resolv.conf), through the node too.
        for (const QStringList &extra : {QStringList{QStringLiteral("@198.18.0.2")},
                                         QStringList{QStringLiteral("@198.18.0.2"), QStringLiteral("+tcp")}})
            QCOMPARE(digIn(client, kDnsRoutedName, extra), QByteArray(kServer));
        // Over TCP the whole answer arrives, though over UDP the server cuts it short.
        const Run large = runIn(client, QStringLiteral("dig"), digArguments(kLargeName, {QStringLiteral("+tcp")}));
        QStringList expected, answered = QString::fromLatin1(large.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int index = 0; index < kLargeAnswerRecords; ++index)
            expected << largeAnswerAddress(index);
        expected.sort();
        answered.sort();
        QCOMPARE(answered, expected);
        // A server named on the command line and another type: asked of that server through the node.
        QCOMPARE(digIn(client, kDnsRoutedName, {QStringLiteral("@%1").arg(QLatin1String(kNameServer)), QStringLiteral("AAAA")}),
                 QByteArray(kServer6));

        const Run fetched = fetchIn(client, QStringLiteral("http://%1/").arg(QLatin1String(kDnsRoutedName)));
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output == bodyOf(internet));
        const Run named = runIn(client, QStringLiteral("curl"),
                                {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("--resolve"),
                                 QStringLiteral("%1:80:%2").arg(QLatin1String(kDnsRoutedName), QLatin1String(kUnansweredAddress)),
                                 QStringLiteral("http://%1/by-host").arg(QLatin1String(kDnsRoutedName))});
        QCOMPARE(named.exitCode, 0);
        QVERIFY(named.output == bodyOf(internet));

        const std::vector<std::uint8_t> name(kDnsRoutedName, kDnsRoutedName + std::strlen(kDnsRoutedName));
        const std::vector<std::uint8_t> bodyStart(internet.body.begin(), internet.body.begin() + 64);
        verifyOnlyNodeOnUplink(uplink, {name, bodyStart});
    }

    // Smart mode: a direct-rule name is resolved by the runtime's own (marked) lookup, in the
    // clear to the machine's resolver, and the fetch by that name leaves in the clear too.
    void directNameResolvedAndFetchedInTheClear() {
        NetworkNamespaces ns(QStringLiteral("tundnsd"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        NameServer dns;
        QVERIFY(dns.start(ns.name(QStringLiteral("internet"))));
        ClientResolvConf resolvConf(client);
        Json profile = nodeProfile();
        profile["direct_rules"] = Json::array({kDirectName});
        CapturingRuntime capturing(client, "smart", profile);
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        // Private ranges are thrown around the tun, but not for DNS: a resolver on the LAN is
        // asked through the tun as well.
        const QString tun = deviceTowards(client, QLatin1String(kServer));
        QVERIFY2(tun.startsWith(QLatin1String("brimlo")), qPrintable(tun));
        QCOMPARE(deviceTowards(client, QStringLiteral("10.0.0.53")), QLatin1String(kUplink));
        for (const char *protocol : {"udp", "tcp"})
            for (const char *resolver : {"10.0.0.53", "192.168.1.1", "172.16.0.53"})
                QCOMPARE(deviceTowards(client, QLatin1String(resolver),
                                       {QStringLiteral("ipproto"), QLatin1String(protocol), QStringLiteral("dport"), QStringLiteral("53")}),
                         tun);

        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());

        QCOMPARE(digIn(client, kDirectName), QByteArray(kDirectServer));
        const Run fetched = fetchIn(client, QStringLiteral("http://%1/direct-name").arg(QLatin1String(kDirectName)));
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output == bodyOf(internet));
        const Seen seen = look(uplink, "GET /direct-name");
        QVERIFY(seen.plainDnsToServer);
        QVERIFY(seen.plainRequestToDirect);
    }

    // A resolver on a private address (the home router's) means nothing at the route's far end:
    // a query to it, even for a routed name, is asked on this machine's own path, and its answer
    // comes back.
    void homeResolverAskedOnThisMachinesPath() {
        NetworkNamespaces ns(QStringLiteral("tundnsh"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        QVERIFY(ns.in(QStringLiteral("internet"), {QStringLiteral("addr"), QStringLiteral("add"),
                                                   QStringLiteral("%1/32").arg(QLatin1String(kHomeResolver)),
                                                   QStringLiteral("dev"), QStringLiteral("lo")}));
        Internet internet;
        QVERIFY(internet.start(ns));
        NameServer dns;
        QVERIFY(dns.start(ns.name(QStringLiteral("internet")), {QLatin1String(kHomeResolver)}));
        CapturingRuntime capturing(client, "smart", nodeProfile());
        QVERIFY2(capturing.problem.isEmpty(), qPrintable(capturing.problem));
        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());

        QCOMPARE(digIn(client, kDnsRoutedName, {QStringLiteral("@%1").arg(QLatin1String(kHomeResolver))}), QByteArray(kServer));
        const std::vector<std::uint8_t> name{'r', 'o', 'u', 't', 'e', 'd'};
        bool askedInTheClear = false;
        for (const auto &bytes : uplink.drain()) {
            const auto packet = endpointsOf(bytes);
            askedInTheClear = askedInTheClear
                || (packet && packet->protocol == kProtocolUdp && packet->destinationPort == 53
                    && packet->destination == asio::ip::make_address(kHomeResolver) && contains(packet->payload, name));
        }
        QVERIFY(askedInTheClear);
    }

    // A route without IPv6: AAAA questions are answered empty (no error, no record) at once,
    // while A questions still get their addresses through the node.
    void aaaaEmptyWithoutIpv6() {
        NetworkNamespaces ns(QStringLiteral("tundns6"));
        BRIMLO_REQUIRE_NAMESPACES(buildNetwork(ns));
        const QString client = ns.name(QStringLiteral("client"));
        Internet internet;
        QVERIFY(internet.start(ns));
        NameServer dns;
        QVERIFY(dns.start(ns.name(QStringLiteral("internet"))));
        InProcessCapture capture(ns, false);
        QVERIFY2(capture.problem.isEmpty(), qPrintable(capture.problem));
        UplinkCapture uplink(client, kUplink);
        QVERIFY(uplink.ready());

        const QString server = QStringLiteral("@%1").arg(QLatin1String(kNameServer));
        const Run empty = runIn(client, QStringLiteral("dig"),
                                {QStringLiteral("+time=5"), QStringLiteral("+tries=1"), server, QStringLiteral("AAAA"),
                                 QLatin1String(kDnsRoutedName)});
        QCOMPARE(empty.exitCode, 0);
        QVERIFY2(empty.output.contains("status: NOERROR"), empty.output.constData());
        QVERIFY2(empty.output.contains("ANSWER: 0,"), empty.output.constData());
        QCOMPARE(digIn(client, kDnsRoutedName, {server}), QByteArray(kServer));
        const Seen seen = look(uplink, "");
        QVERIFY(!seen.port53);
    }
};

QTEST_GUILESS_MAIN(TunDnsCaptureTest)
#include "tst_tun_dns_capture.moc"
