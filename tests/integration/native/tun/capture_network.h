#pragma once
// The two namespaces of the capture tests: a "client" whose default route leads to an
// "internet" of documentation addresses holding a stock shadowsocks node, an HTTP server and a
// UDP echo server per address; and what the tests look with: a capture of every packet on the
// client's uplink, curl and a datagram exchange run inside the client with no proxy setting.

#include "capture/tun/packet.h"
#include "support/child_process.h"
#include "support/loopback_servers.h"
#include "support/network_namespaces.h"
#include "tunnel/io_thread.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTest>

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace brimlo::testing::capture {

using brimlo::tunnel::IoThread;
using namespace brimlo::tun;


// The client's uplink and the internet's end of it; the internet's hosts are not on that link,
// so the client reaches them through its default route, as a real client does.
inline constexpr char kUplink[] = "up0";
inline constexpr char kClientUplinkAddress[] = "192.0.2.2/24";
inline constexpr char kInternetUplinkAddress[] = "192.0.2.1/24";
inline constexpr char kNode[] = "203.0.113.1";
inline constexpr std::uint16_t kNodePort = 8388;
inline constexpr char kServer[] = "203.0.113.80";  // routed
inline constexpr char kDirectServer[] = "203.0.113.81"; // a direct rule in smart mode
inline constexpr char kServer6[] = "2001:db8::80";
inline constexpr char kNameServer[] = "203.0.113.53"; // the internet's DNS, where a test runs one
inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr std::uint16_t kEchoPort = 7;
inline constexpr char kMethod[] = "chacha20-ietf-poly1305";
inline constexpr char kPassword[] = "capture-pass";

inline std::vector<std::uint8_t> httpResponse(const std::vector<std::uint8_t> &body) {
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

inline std::optional<Endpoints> endpointsOf(const std::vector<std::uint8_t> &bytes) {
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

inline bool isNode(const asio::ip::address &address, std::uint16_t port) {
    return address == asio::ip::make_address(kNode) && port == kNodePort;
}

inline bool contains(const std::vector<std::uint8_t> &haystack, const std::vector<std::uint8_t> &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A program run inside a namespace with no proxy variables in its environment.
struct Run {
    int exitCode = -1;
    QByteArray output;
};

inline Run runIn(const QString &ns, const QString &program, const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    endWithTest(process);
    process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + arguments);
    process.waitForFinished(40000);
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        qInfo("%s: %s", qPrintable(program), errors.constData());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// curl inside the namespace, no proxy setting, bounded.
inline Run fetchIn(const QString &ns, const QString &url) {
    return runIn(ns, QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"), url});
}

// The capture tests need root, curl, a stock ss-server and ip (and some a tool more): without
// them they fail in CI and are skipped elsewhere.
inline void requireCaptureTools(std::initializer_list<const char *> more = {}) {
    QString missing;
    std::vector<const char *> tools{"curl", "ss-server", "ip"};
    tools.insert(tools.end(), more.begin(), more.end());
    for (const char *tool : tools) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    if (::geteuid() != 0)
        missing = QStringLiteral("needs root");
    if (missing.isEmpty())
        return;
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        QFAIL(qPrintable(missing));
    QSKIP(qPrintable(missing));
}

// Every TCP and UDP packet on the uplink goes to or comes from the node, none carries one of
// plaintexts, and there was at least one.
inline void verifyOnlyNodeOnUplink(UplinkCapture &uplink, const std::vector<std::vector<std::uint8_t>> &plaintexts,
                                   bool ipv4Only = false) {
    int nodePackets = 0;
    for (const auto &bytes : uplink.drain()) {
        const auto seen = endpointsOf(bytes);
        QVERIFY(seen);
        if (seen->protocol != kProtocolTcp && seen->protocol != kProtocolUdp)
            continue;
        QVERIFY2(isNode(seen->source, seen->sourcePort) || isNode(seen->destination, seen->destinationPort),
                 qPrintable(QStringLiteral("%1 -> %2").arg(QString::fromStdString(seen->source.to_string()),
                                                           QString::fromStdString(seen->destination.to_string()))));
        if (ipv4Only)
            QVERIFY(!seen->source.is_v6());
        for (const auto &plaintext : plaintexts)
            QVERIFY(!contains(seen->payload, plaintext));
        ++nodePackets;
    }
    QVERIFY(nodePackets > 0);
}

// One datagram from the client namespace and the answer; empty when none came.
inline QByteArray exchangeDatagram(const QString &ns, const char *server, const QByteArray &payload) {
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
        endWithTest(node);
        node.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns.name(QStringLiteral("internet")),
                                          QStringLiteral("ss-server"), QStringLiteral("-s"), QLatin1String(kNode),
                                          QStringLiteral("-p"), QString::number(kNodePort), QStringLiteral("-k"),
                                          QLatin1String(kPassword), QStringLiteral("-m"), QLatin1String(kMethod),
                                          QStringLiteral("-u"), QStringLiteral("-d"), QLatin1String(kNameServer)});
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

inline bool buildNetwork(NetworkNamespaces &ns) {
    const QString client = QStringLiteral("client"), internet = QStringLiteral("internet");
    return ns.add(client) && ns.add(internet)
        && ns.link(client, QLatin1String(kUplink), QLatin1String(kClientUplinkAddress), internet, QStringLiteral("up1"),
                   QLatin1String(kInternetUplinkAddress))
        && ns.in(client, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                          QStringLiteral("192.0.2.1")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.1/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.80/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.81/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("203.0.113.53/32"), QStringLiteral("dev"), QStringLiteral("lo")})
        && ns.in(internet, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("2001:db8::80/128"), QStringLiteral("dev"), QStringLiteral("lo"), QStringLiteral("nodad")});
}

} // namespace brimlo::testing::capture
