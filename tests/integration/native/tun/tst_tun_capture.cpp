// TUN capture end to end, in two network namespaces: a "client" whose default route leads to an
// "internet" (documentation addresses) holding a stock shadowsocks node and the servers. With the
// capture on in the client, plain curl (no proxy setting) and a UDP exchange reach their servers
// byte for byte, and what crosses the client's uplink is only the node's address and port, with
// none of the plaintext. A destination of a direct rule leaves in the clear, as smart mode says.

#include "capture/tun/capture_engine.h"
#include "capture/tun/capture_setup.h"
#include "capture/tun/packet.h"
#include "dataplane/data_plane.h"
#include "support/loopback_servers.h"
#include "support/network_namespaces.h"
#include "tunnel/io_thread.h"
#include "tunnel/tunnel_outbound.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>

#include <algorithm>
#include <set>

using namespace brimlo::testing;
using namespace brimlo::tun;
using brimlo::runtime_service::DataPlane;
using brimlo::runtime_service::DataPlaneSettings;
using brimlo::runtime_service::DirectRules;
using brimlo::runtime_service::RoutingMode;
using brimlo::tunnel::IoThread;
using brimlo::tunnel::NodeEndpoint;
using brimlo::tunnel::TunnelOutbound;
using brimlo::tunnel::TunnelRoute;

namespace {

// The client's uplink and the internet's end of it; the internet's hosts are not on that link,
// so the client reaches them through its default route, as a real client does.
constexpr char kUplink[] = "up0";
constexpr char kClientUplinkAddress[] = "192.0.2.2/24";
constexpr char kInternetUplinkAddress[] = "192.0.2.1/24";
constexpr char kNode[] = "203.0.113.1";
constexpr std::uint16_t kNodePort = 8388;
constexpr char kServer[] = "203.0.113.80";  // routed
constexpr char kDirectServer[] = "203.0.113.81"; // a direct rule in smart mode
constexpr char kServer6[] = "2001:db8::80";
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kEchoPort = 7;
constexpr char kMethod[] = "chacha20-ietf-poly1305";
constexpr char kPassword[] = "capture-pass";

std::vector<std::uint8_t> httpResponse(const std::vector<std::uint8_t> &body) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::vector<std::uint8_t> response(head.begin(), head.end());
    response.insert(response.end(), body.begin(), body.end());
    return response;
}

// Every IP packet that crosses one interface, seen from its namespace (AF_PACKET).
class UplinkCapture {
public:
    UplinkCapture(const QString &ns, const char *device) {
        NamespaceScope scope(ns);
        m_socket = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = int(::if_nametoindex(device));
        if (m_socket >= 0 && (address.sll_ifindex == 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)) {
            ::close(m_socket);
            m_socket = -1;
        }
        int size = 64 << 20;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    }
    ~UplinkCapture() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool ready() const { return m_socket >= 0; }

    // What arrived since the last call, one packet each.
    std::vector<std::vector<std::uint8_t>> drain() {
        std::vector<std::vector<std::uint8_t>> packets;
        std::vector<std::uint8_t> buffer(70000);
        for (;;) {
            sockaddr_ll from{};
            socklen_t length = sizeof(from);
            const ssize_t size =
                ::recvfrom(m_socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (size < 0)
                break;
            const auto protocol = ntohs(from.sll_protocol);
            if (protocol == ETH_P_IP || protocol == ETH_P_IPV6)
                packets.emplace_back(buffer.begin(), buffer.begin() + size);
        }
        return packets;
    }

private:
    int m_socket = -1;
};

struct Endpoints {
    asio::ip::address source, destination;
    std::uint16_t sourcePort = 0, destinationPort = 0;
    std::uint8_t protocol = 0;
    std::vector<std::uint8_t> payload;
};

std::optional<Endpoints> endpointsOf(const std::vector<std::uint8_t> &bytes) {
    const Result<Packet> packet = parsePacket(bytes);
    if (!packet)
        return std::nullopt;
    Endpoints seen;
    seen.source = packet->ip.source;
    seen.destination = packet->ip.destination;
    seen.protocol = packet->ip.protocol;
    if (const auto *tcp = std::get_if<TcpHeader>(&packet->transport)) {
        seen.sourcePort = tcp->sourcePort;
        seen.destinationPort = tcp->destinationPort;
    } else if (const auto *udp = std::get_if<UdpHeader>(&packet->transport)) {
        seen.sourcePort = udp->sourcePort;
        seen.destinationPort = udp->destinationPort;
    }
    seen.payload.assign(packet->payload.begin(), packet->payload.end());
    return seen;
}

bool isNode(const asio::ip::address &address, std::uint16_t port) {
    return address == asio::ip::make_address(kNode) && port == kNodePort;
}

bool contains(const std::vector<std::uint8_t> &haystack, const std::vector<std::uint8_t> &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A program run inside a namespace with no proxy variables in its environment.
struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run runIn(const QString &ns, const QString &program, const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + arguments);
    process.waitForFinished(40000);
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        qInfo("%s: %s", qPrintable(program), errors.constData());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// One datagram from the client namespace and the answer; empty when none came.
QByteArray exchangeDatagram(const QString &ns, const char *server, const QByteArray &payload) {
    const asio::ip::address address = asio::ip::make_address(server);
    int fd;
    {
        NamespaceScope scope(ns);
        fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    timeval guard{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    const asio::ip::udp::endpoint endpoint(address, kEchoPort);
    ::sendto(fd, payload.constData(), std::size_t(payload.size()), 0, endpoint.data(), socklen_t(endpoint.size()));
    QByteArray answer(70000, '\0');
    const ssize_t size = ::recv(fd, answer.data(), std::size_t(answer.size()), 0);
    ::close(fd);
    return size > 0 ? answer.left(size) : QByteArray();
}

// The internet: a stock node, an HTTP server and a UDP echo server on each server address.
struct Internet {
    IoThread servers;
    std::vector<std::unique_ptr<ContentServer>> content;
    std::vector<std::unique_ptr<DatagramEchoServer>> echo;
    QProcess node;
    std::vector<std::uint8_t> body = randomContent(1 << 20, 77);

    bool start(NetworkNamespaces &ns) {
        {
            NamespaceScope scope(ns.name(QStringLiteral("internet")));
            if (!scope.entered())
                return false;
            for (const char *server : {kServer, kDirectServer, kServer6}) {
                const auto address = asio::ip::make_address(server);
                content.push_back(std::make_unique<ContentServer>(servers.context(), httpResponse(body),
                                                                  asio::ip::tcp::endpoint(address, kHttpPort)));
                echo.push_back(std::make_unique<DatagramEchoServer>(servers.context(),
                                                                    asio::ip::udp::endpoint(address, kEchoPort)));
            }
        }
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns.name(QStringLiteral("internet")),
                                          QStringLiteral("ss-server"), QStringLiteral("-s"), QLatin1String(kNode),
                                          QStringLiteral("-p"), QString::number(kNodePort), QStringLiteral("-k"),
                                          QLatin1String(kPassword), QStringLiteral("-m"), QLatin1String(kMethod),
                                          QStringLiteral("-u")});
        if (!node.waitForStarted(5000))
            return false;
        // Ready once it accepts.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int probe = socketIn(ns.name(QStringLiteral("internet")), SOCK_STREAM);
            const sockaddr_in at = ipv4Endpoint(kNode, kNodePort);
            const bool accepted = ::connect(probe, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) == 0;
            ::close(probe);
            if (accepted)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~Internet() {
        node.kill();
        node.waitForFinished(5000);
        servers.stop();
    }
};

bool buildNetwork(NetworkNamespaces &ns) {
    const QString client = QStringLiteral("client"), internet = QStringLiteral("internet");
    return ns.add(client) && ns.add(internet)
        && ns.link(client, QLatin1String(kUplink), QLatin1String(kClientUplinkAddress), internet, QStringLiteral("up1"),
                   QLatin1String(kInternetUplinkAddress))
        && ns.in(client, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                          QStringLiteral("192.0.2.1")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.1/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.80/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.81/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("2001:db8::80/128"), QStringLiteral("dev"), QStringLiteral("lo"), QStringLiteral("nodad")});
}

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
    void initTestCase() {
        QString missing;
        for (const char *tool : {"curl", "ss-server", "ip"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        if (::geteuid() != 0)
            missing = QStringLiteral("needs root");
        if (!missing.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL(qPrintable(missing));
            QSKIP(qPrintable(missing));
        }
    }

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
        const Run fetched = runIn(ns.name(QStringLiteral("client")), QStringLiteral("curl"),
                                  {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"), url});
        QCOMPARE(fetched.exitCode, 0);
        QVERIFY(fetched.output == QByteArray(reinterpret_cast<const char *>(internet.body.data()), qsizetype(internet.body.size())));

        const QByteArray datagram = QByteArrayLiteral("captured datagram ") + QByteArray::number(mode) + server.toLatin1();
        QCOMPARE(exchangeDatagram(ns.name(QStringLiteral("client")), server.toLatin1().constData(), datagram),
                 QByteArray("echo:") + datagram);

        const std::vector<std::uint8_t> bodyStart(internet.body.begin(), internet.body.begin() + 64);
        const std::vector<std::uint8_t> datagramBytes(datagram.begin(), datagram.end());
        int nodePackets = 0;
        for (const auto &bytes : uplink.drain()) {
            const auto seen = endpointsOf(bytes);
            QVERIFY(seen);
            if (seen->protocol != kProtocolTcp && seen->protocol != kProtocolUdp)
                continue;
            QVERIFY2(isNode(seen->source, seen->sourcePort) || isNode(seen->destination, seen->destinationPort),
                     qPrintable(QStringLiteral("%1 -> %2").arg(QString::fromStdString(seen->source.to_string()),
                                                               QString::fromStdString(seen->destination.to_string()))));
            QVERIFY(!seen->source.is_v6());
            QVERIFY(!contains(seen->payload, bodyStart));
            QVERIFY(!contains(seen->payload, datagramBytes));
            ++nodePackets;
        }
        QVERIFY(nodePackets > 0);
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

        const Run fetched = runIn(ns.name(QStringLiteral("client")), QStringLiteral("curl"),
                                  {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                                   QStringLiteral("http://%1/").arg(QLatin1String(kDirectServer))});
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
