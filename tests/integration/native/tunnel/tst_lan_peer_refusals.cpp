// A LAN peer of the shared proxies never reaches this machine through them, by TCP or UDP,
// directly or through the built-in landing host, whatever name or number it uses; this
// machine's own clients keep reaching what they reached before. The peer is a real client in a
// network namespace of its own, joined to the host's namespace by a veth pair that the test
// declares the physical LAN link. The host also has a container bridge and another VPN's
// interface, each with a service behind it.

#include "support/network_namespaces.h"

#include "dataplane/data_plane.h"
#include "tunnel/io_thread.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_outbound.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <QTest>

#include <atomic>
#include <map>
#include <mutex>

using namespace brimlo::runtime_service;
using namespace brimlo::testing;

namespace {

constexpr std::uint16_t kServicePort = 7007;
constexpr char kHostLan[] = "10.213.7.1";
constexpr char kPeerLan[] = "10.213.7.2";
constexpr char kContainer[] = "172.18.0.2";
constexpr char kBehindVpn[] = "10.99.0.5";
constexpr char kLanLink[] = "lan0";

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof(name) - 1);
    return name;
}

// Answers "<marker>" to every connection and "<marker>:<datagram>" to every datagram, and counts
// what it was asked (datagrams saying "barrier" aside).
class MarkerService : public std::enable_shared_from_this<MarkerService> {
public:
    MarkerService(const asio::any_io_executor &executor, const char *address, std::string marker)
        : m_acceptor(executor, {asio::ip::make_address(address), kServicePort}),
          m_udp(executor, {asio::ip::make_address(address), kServicePort}), m_marker(std::move(marker)) {}

    void start() {
        asio::co_spawn(m_acceptor.get_executor(), accept(shared_from_this()), asio::detached);
        asio::co_spawn(m_udp.get_executor(), echo(shared_from_this()), asio::detached);
    }
    void close() {
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_udp.close(ignored);
    }

    std::atomic<int> connections{0};
    std::atomic<int> probes{0};

private:
    static asio::awaitable<void> accept(std::shared_ptr<MarkerService> self) {
        for (;;) {
            std::error_code error;
            auto token = asio::redirect_error(asio::use_awaitable, error);
            asio::ip::tcp::socket socket = co_await self->m_acceptor.async_accept(token);
            if (error)
                co_return;
            ++self->connections;
            const auto marker = asio::buffer(self->m_marker);
            auto writeToken = asio::redirect_error(asio::use_awaitable, error);
            co_await asio::async_write(socket, marker, writeToken);
        }
    }
    static asio::awaitable<void> echo(std::shared_ptr<MarkerService> self) {
        std::array<char, 2048> buffer{};
        for (;;) {
            std::error_code error;
            asio::ip::udp::endpoint from;
            auto token = asio::redirect_error(asio::use_awaitable, error);
            const std::size_t size = co_await self->m_udp.async_receive_from(asio::buffer(buffer), from, token);
            if (error == asio::error::operation_aborted || !self->m_udp.is_open())
                co_return;
            const std::string payload(buffer.data(), size);
            if (payload != "barrier")
                ++self->probes;
            const std::string answer = self->m_marker + ':' + payload;
            auto sendToken = asio::redirect_error(asio::use_awaitable, error);
            co_await self->m_udp.async_send_to(asio::buffer(answer), from, sendToken);
        }
    }

    asio::ip::tcp::acceptor m_acceptor;
    asio::ip::udp::socket m_udp;
    std::string m_marker;
};

// Names only this test knows; every other name goes to the system. A "rebind" name answers the
// peer's address the first time and loopback ever after, as a rebinding DNS server would.
class ScriptedResolver final : public NameResolver {
public:
    // Names the script does not know go to the runtime's resolver, living on `home`.
    explicit ScriptedResolver(const asio::any_io_executor &home) : m_system(makeResolver(home)) {}

    Cancel resolve(const asio::any_io_executor &executor, const std::string &name, Handler handler) override {
        std::string answer;
        {
            const std::lock_guard lock(m_mutex);
            const int seen = m_lookups[name]++;
            if (name.rfind("rebind", 0) == 0)
                answer = seen == 0 ? kPeerLan : "127.0.0.1";
            else if (name == "loopback.test")
                answer = "127.0.0.1";
            else if (name == "barrier.test")
                answer = kPeerLan;
        }
        if (answer.empty())
            return m_system->resolve(executor, name, std::move(handler));
        asio::post(executor, [handler = std::move(handler), answer] { handler({}, {asio::ip::make_address(answer)}); });
        return {};
    }
    void cancelAll() override { m_system->cancelAll(); }
    int lookups(const std::string &name) {
        const std::lock_guard lock(m_mutex);
        return m_lookups[name];
    }

private:
    std::shared_ptr<NameResolver> m_system;
    std::mutex m_mutex;
    std::map<std::string, int> m_lookups;
};

QByteArray receive(int fd, std::size_t size) {
    QByteArray bytes(qsizetype(size), '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, bytes.data() + got, size - got, 0);
        if (n <= 0)
            return bytes.left(qsizetype(got));
        got += std::size_t(n);
    }
    return bytes;
}

QByteArray domainAddress(const std::string &host, std::uint16_t port) {
    QByteArray bytes;
    bytes.append(char(3)).append(char(host.size())).append(host.data(), qsizetype(host.size()));
    bytes.append(char(port >> 8)).append(char(port & 0xFF));
    return bytes;
}

struct SocksReply {
    int code = -1; // -1: no reply
    std::uint16_t boundPort = 0;
};

// A SOCKS5 request on a fresh connection from `fd`.
SocksReply socksRequest(int fd, const char *proxy, std::uint16_t port, char command, const QByteArray &address) {
    const sockaddr_in to = ipv4Endpoint(proxy, port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) != 0)
        return {};
    const QByteArray request = QByteArray("\x05\x01\x00\x05", 4) + command + '\0' + address;
    ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
    // Method choice (VER METHOD), then VER REP RSV ATYP, the bound address and port.
    const QByteArray head = receive(fd, 2 + 4);
    if (head.size() < 6 || head[0] != 5 || head[2] != 5)
        return {};
    const QByteArray bound = receive(fd, head[5] == 4 ? 16 + 2 : 4 + 2);
    if (bound.size() < 2)
        return {};
    const auto high = std::uint8_t(bound[bound.size() - 2]);
    const auto low = std::uint8_t(bound[bound.size() - 1]);
    return {int(std::uint8_t(head[3])), std::uint16_t(high << 8 | low)};
}

// Through a CONNECT: what the target said before it closed; empty when refused.
QByteArray connectThrough(const QString &space, const char *proxy, std::uint16_t port, const std::string &host) {
    const int fd = socketIn(space, SOCK_STREAM);
    QByteArray said;
    if (socksRequest(fd, proxy, port, 1, domainAddress(host, kServicePort)).code == 0)
        said = receive(fd, 64);
    ::close(fd);
    return said;
}

// Through a UDP association: the answer to "probe" sent to `host`, read only once a later
// datagram (to a name that takes the same way) has come back, so a probe that was forwarded
// has been forwarded by then. Empty when no answer came.
QByteArray datagramThrough(const QString &space, const char *proxy, std::uint16_t port, const std::string &host,
                           bool answerExpected) {
    const int control = socketIn(space, SOCK_STREAM);
    const int udp = socketIn(space, SOCK_DGRAM);
    QByteArray answer;
    const SocksReply associated = socksRequest(control, proxy, port, 3, QByteArray("\x01\0\0\0\0\0\0", 7));
    if (associated.code == 0) {
        const sockaddr_in relay = ipv4Endpoint(proxy, associated.boundPort);
        const auto send = [&](const std::string &to, const char *payload) {
            const QByteArray datagram = QByteArray("\0\0\0", 3) + domainAddress(to, kServicePort) + payload;
            ::sendto(udp, datagram.constData(), std::size_t(datagram.size()), 0,
                     reinterpret_cast<const sockaddr *>(&relay), sizeof(relay));
        };
        send(host, "probe");
        send("barrier.test", "barrier");
        bool barrierBack = false;
        char buffer[2048];
        while (!barrierBack || (answerExpected && answer.isEmpty())) {
            const ssize_t n = ::recv(udp, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            // After the reply header (RSV RSV FRAG, then an IPv4 source: 1 + 4 + 2 bytes).
            const QByteArray said = QByteArray(buffer, qsizetype(n)).mid(3 + 1 + 4 + 2);
            if (said.endsWith(":barrier"))
                barrierBack = true;
            else if (said.endsWith(":probe"))
                answer = said.left(said.size() - qsizetype(sizeof(":probe") - 1));
        }
    }
    ::close(udp);
    ::close(control);
    return answer;
}

} // namespace

class LanPeerRefusalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_spaces = std::make_unique<NetworkNamespaces>(QStringLiteral("refusals"));
        NetworkNamespaces &n = *m_spaces;
        const auto host = QStringLiteral("host");
        // The LAN (host - peer), a container on a bridge, and a VPN whose range is routed
        // through its interface while the host's own address there is a /32.
        m_ready = n.add(host) && n.add(QStringLiteral("peer")) && n.add(QStringLiteral("ctr"))
            && n.add(QStringLiteral("vpn"))
            && n.link(host, kLanLink, QStringLiteral("10.213.7.1/24"), QStringLiteral("peer"), kLanLink,
                      QStringLiteral("10.213.7.2/24"))
            && n.in(host, {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("br-ctr"),
                           QStringLiteral("type"), QStringLiteral("bridge")})
            && n.up(host, QStringLiteral("br-ctr"), QStringLiteral("172.18.0.1/16"))
            && n.link(host, QStringLiteral("ctr-port"), {}, QStringLiteral("ctr"), QStringLiteral("eth0"),
                      QStringLiteral("172.18.0.2/16"))
            && n.in(host, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("ctr-port"),
                           QStringLiteral("master"), QStringLiteral("br-ctr")})
            && n.in(QStringLiteral("ctr"), {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                                            QStringLiteral("via"), QStringLiteral("172.18.0.1")})
            && n.link(host, QStringLiteral("vpn0"), QStringLiteral("10.99.255.1/32"), QStringLiteral("vpn"),
                      QStringLiteral("vpn0"), QStringLiteral("10.99.0.5/16"))
            && n.in(host, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.99.0.0/16"),
                           QStringLiteral("dev"), QStringLiteral("vpn0")});
        if (!m_ready)
            return;
        // From here on this thread, and every thread it starts, lives on the host.
        m_inHost = std::make_unique<NamespaceScope>(n.name(host));
        m_ready = m_inHost->entered();
        if (!m_ready)
            return;
        m_io = std::make_unique<brimlo::tunnel::IoThread>();
        const auto serve = [this](const QString &space, const char *address, const char *marker) {
            std::optional<NamespaceScope> scope;
            if (!space.isEmpty())
                scope.emplace(m_spaces->name(space));
            auto service = std::make_shared<MarkerService>(m_io->executor(), address, marker);
            service->start();
            m_services[QString::fromLatin1(marker)] = service;
        };
        serve({}, "0.0.0.0", "host"); // every address of this machine
        serve(QStringLiteral("peer"), kPeerLan, "peer");
        serve(QStringLiteral("ctr"), kContainer, "container");
        serve(QStringLiteral("vpn"), kBehindVpn, "vpn");

        m_hosts = std::make_shared<HostNetworks>([](const std::string &name) { return name == kLanLink; });
        m_resolver = std::make_shared<ScriptedResolver>(m_io->executor());
        brimlo::tunnel::NodeServerOptions options;
        options.closedTargets = m_hosts;
        options.resolver = m_resolver;
        m_landingKey = {brimlo::tunnel::CipherMethod::chacha20IetfPoly1305, brimlo::tunnel::randomKey()};
        m_landing = brimlo::tunnel::NodeServer::create(m_io->executor(), m_landingKey, 0, options);
        m_landing->start();
    }

    void cleanupTestCase() {
        if (m_landing)
            m_landing->stop();
        for (const auto &[marker, service] : m_services)
            asio::post(m_io->executor(), [service] { service->close(); });
        if (m_io)
            m_io->stop();
        m_services.clear();
        m_landing.reset();
        m_resolver.reset(); // its c-ares sockets belong to m_io's context
        m_io.reset();
        m_inHost.reset();
        m_spaces.reset();
    }

    void peersNeverReachThisMachine_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("routed");
        QTest::addColumn<bool>("datagram");
        QTest::addColumn<bool>("fromPeer");
        QTest::addColumn<QString>("reached"); // the service that answered; empty: none

        const QString ownName = QString::fromStdString(hostName());
        struct Row {
            const char *name;
            QString target;
            QString peerReaches;
            QString localReachesDirect; // null: not checked (what the name leads to is the system's)
            QString localReachesRouted;
        };
        const QString host = QStringLiteral("host");
        const Row rows[] = {
            {"127.1", QStringLiteral("127.1"), {}, host, host},
            {"2130706433", QStringLiteral("2130706433"), {}, host, host},
            {"0x7f000001", QStringLiteral("0x7f000001"), {}, host, host},
            {"host name", ownName, {}, QString(), QString()},
            {"host's LAN address", QString::fromLatin1(kHostLan), {}, host, host},
            {"container behind the bridge", QString::fromLatin1(kContainer), {}, QStringLiteral("container"),
             QStringLiteral("container")},
            {"network behind another VPN", QString::fromLatin1(kBehindVpn), {}, QStringLiteral("vpn"),
             QStringLiteral("vpn")},
            // The built-in landing host stands for a machine elsewhere: it never reaches this one.
            {"name that resolves to loopback", QStringLiteral("loopback.test"), {}, host, QStringLiteral("")},
            {"name that is loopback on its second lookup", QStringLiteral("rebind"), QStringLiteral("peer"),
             QStringLiteral("peer"), QStringLiteral("peer")},
        };
        for (const Row &row : rows) {
            for (const bool routed : {false, true}) {
                for (const bool datagram : {false, true}) {
                    for (const bool fromPeer : {true, false}) {
                        const QString expected =
                            fromPeer ? row.peerReaches : (routed ? row.localReachesRouted : row.localReachesDirect);
                        if (!fromPeer && expected.isNull())
                            continue;
                        const char *way = routed ? "routed" : "direct";
                        const char *protocol = datagram ? "UDP" : "TCP";
                        const char *client = fromPeer ? "peer" : "this machine";
                        // A name of its own per row, so each row sees the first lookup.
                        QString target = row.target;
                        if (target == QLatin1String("rebind"))
                            target = QStringLiteral("rebind-%1-%2-%3.test").arg(way, protocol).arg(fromPeer).toLower();
                        QTest::addRow("%s, %s %s, %s", row.name, way, protocol, client)
                            << target << routed << datagram << fromPeer << (expected.isNull() ? QString() : expected);
                    }
                }
            }
        }
    }

    void peersNeverReachThisMachine() {
        QFETCH(QString, target);
        QFETCH(bool, routed);
        QFETCH(bool, datagram);
        QFETCH(bool, fromPeer);
        QFETCH(QString, reached);
        BRIMLO_REQUIRE_NAMESPACES(m_ready);

        DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.lanAddresses = {asio::ip::make_address_v4(kHostLan)};
        // Direct: smart routing, and the test's names are direct by rule. Routed: everything goes
        // to the built-in landing host that is not this machine's.
        settings.policy = {routed ? brimlo::runtime_service::RoutingMode::Global : brimlo::runtime_service::RoutingMode::Smart,
                           std::make_shared<const DirectRules>(DirectRules::parse("test\n"))};
        settings.hosts = m_hosts;
        settings.resolver = m_resolver;
        const brimlo::tunnel::TunnelRoute route{{"127.0.0.1", m_landing->port(), m_landingKey}, std::nullopt};
        DataPlane plane([this, route](asio::io_context &io, std::shared_ptr<NameResolver>, const OutboundSocketOptions &) {
            return std::make_unique<brimlo::tunnel::TunnelOutbound>(io, route, nullptr, brimlo::tunnel::TunnelTimeouts{},
                                                                    std::map<std::string, std::string>{}, m_hosts,
                                                                    m_resolver);
        });
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const std::uint16_t socks = std::get<ProxyPorts>(started).socks;
        for (const auto &[marker, service] : m_services) {
            service->connections = 0;
            service->probes = 0;
        }

        const QString space = fromPeer ? m_spaces->name(QStringLiteral("peer")) : QString();
        const char *proxy = fromPeer ? kHostLan : "127.0.0.1";
        const std::string name = target.toStdString();
        const QByteArray said = datagram ? datagramThrough(space, proxy, socks, name, !reached.isEmpty())
                                         : connectThrough(space, proxy, socks, name);
        QCOMPARE(QString::fromLatin1(said), reached);
        for (const auto &[marker, service] : m_services) {
            const int asked = datagram ? service->probes.load() : service->connections.load();
            QVERIFY2(asked == (marker == reached ? 1 : 0), qPrintable(marker));
        }
        // One lookup, and the connection went where it said.
        if (target.startsWith(QLatin1String("rebind")))
            QCOMPARE(m_resolver->lookups(name), 1);
        plane.stop();
    }

private:
    std::unique_ptr<NetworkNamespaces> m_spaces;
    std::unique_ptr<NamespaceScope> m_inHost;
    std::unique_ptr<brimlo::tunnel::IoThread> m_io;
    std::map<QString, std::shared_ptr<MarkerService>> m_services;
    std::shared_ptr<HostNetworks> m_hosts;
    std::shared_ptr<ScriptedResolver> m_resolver;
    brimlo::tunnel::NodeCredentials m_landingKey;
    std::shared_ptr<brimlo::tunnel::NodeServer> m_landing;
    bool m_ready = false;
};

QTEST_GUILESS_MAIN(LanPeerRefusalsTest)
#include "tst_lan_peer_refusals.moc"
