// Fair limits of the local proxies over real sockets: a request head that trickles in is cut
// at a deadline that does not move, and peers of the shared proxies (in a network namespace of
// their own, several addresses) cannot take the slots of this machine's clients or of each other.

#include "support/network_namespaces.h"

#include "dataplane/data_plane.h"
#include "dataplane/routing/direct_outbound.h"

#include <QTest>

#include <poll.h>

#include <thread>

using namespace brimlo::runtime_service;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

constexpr char kHostLan[] = "10.213.8.1";
const QString kLink = QStringLiteral("lan0");

// A connection from `source` (in namespace `space`; empty: here) to `proxy`:`port`.
int connectFrom(const QString &space, const char *source, const char *proxy, std::uint16_t port) {
    const int fd = socketIn(space, SOCK_STREAM);
    const sockaddr_in from = ipv4Endpoint(source, 0);
    const sockaddr_in to = ipv4Endpoint(proxy, port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof(from)) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the other end has closed the connection.
bool closedByPeer(int fd) {
    pollfd polled{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) <= 0)
        return false;
    char byte;
    return (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

DataPlane directPlane(std::shared_ptr<HostNetworks> hosts) {
    return DataPlane([hosts](asio::io_context &io, std::shared_ptr<NameResolver> resolver, const OutboundSocketOptions &) {
        return std::make_unique<DirectOutbound>(io, hosts, resolver);
    });
}

} // namespace

class FairLimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_spaces = std::make_unique<NetworkNamespaces>(QStringLiteral("fair"));
        NetworkNamespaces &n = *m_spaces;
        const auto peer = QStringLiteral("peer");
        m_ready = n.add(QStringLiteral("host")) && n.add(peer)
            && n.link(QStringLiteral("host"), kLink, QStringLiteral("10.213.8.1/24"), peer, kLink,
                      QStringLiteral("10.213.8.2/24"))
            && n.in(peer, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.213.8.3/24"),
                           QStringLiteral("dev"), kLink})
            && n.in(peer, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.213.8.4/24"),
                           QStringLiteral("dev"), kLink});
        if (m_ready) {
            m_inHost = std::make_unique<NamespaceScope>(n.name(QStringLiteral("host")));
            m_ready = m_inHost->entered();
        }
        m_hosts = std::make_shared<HostNetworks>([](const std::string &name) { return name == kLink.toStdString(); });
    }

    void cleanupTestCase() {
        m_inHost.reset();
        m_spaces.reset();
    }

    // A client that sends one byte at a time, well inside the deadline each, is still cut off
    // once the deadline of its whole request head has passed.
    void trickledHeadsMeetAFixedDeadline_data() {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<QByteArray>("head"); // never complete
        QTest::newRow("HTTP request head") << false << QByteArray("GET http://example.test/ HTTP/1.1\r\nX-Slow: ")
                                                              .append(QByteArray(400, 'a'));
        QTest::newRow("SOCKS5 greeting") << true << QByteArray("\x05\xFF", 2).append(QByteArray(400, '\x01'));
    }
    void trickledHeadsMeetAFixedDeadline() {
        QFETCH(bool, socks);
        QFETCH(QByteArray, head);
        DataPlane plane = directPlane(m_hosts);
        DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.hosts = m_hosts;
        settings.handshakeTimeout = 300ms;
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const auto ports = std::get<ProxyPorts>(started);
        const int fd = connectFrom({}, "127.0.0.1", "127.0.0.1", socks ? ports.socks : ports.http);
        QVERIFY(fd >= 0);
        // Each byte comes a sixth of the deadline after the last: a deadline that restarted
        // with every byte would never be reached.
        qsizetype sent = 0;
        while (sent < head.size() && !closedByPeer(fd)) {
            ::send(fd, head.constData() + sent, 1, MSG_NOSIGNAL);
            ++sent;
            std::this_thread::sleep_for(50ms);
        }
        ::close(fd);
        QVERIFY2(sent < head.size(), "the proxy kept a trickling client for the whole head");
    }

    // Peers flood the LAN listener; this machine's clients keep their reserve, and a peer's
    // flood leaves room for other peers.
    void peersCannotShutOthersOut() {
        BRIMLO_REQUIRE_NAMESPACES(m_ready);
        DataPlane plane = directPlane(m_hosts);
        DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.lanAddresses = {asio::ip::make_address_v4(kHostLan)};
        settings.hosts = m_hosts;
        settings.connectionLimits = {8, 2, 3};
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const std::uint16_t port = std::get<ProxyPorts>(started).socks;

        std::vector<int> held;
        const QString peerSpace = m_spaces->name(QStringLiteral("peer"));
        // How many of `tries` connections from `source` the proxy takes on (it answers their
        // greeting); those it takes on stay open.
        const auto served = [&](const QString &space, const char *source, const char *proxy, int tries) {
            int count = 0;
            for (int i = 0; i < tries; ++i) {
                const int fd = connectFrom(space, source, proxy, port);
                char answer[2] = {};
                if (fd >= 0 && ::send(fd, "\x05\x01\x00", 3, MSG_NOSIGNAL) == 3 && ::recv(fd, answer, 2, MSG_WAITALL) == 2
                    && answer[0] == 5) {
                    held.push_back(fd);
                    ++count;
                } else if (fd >= 0) {
                    ::close(fd);
                }
            }
            return count;
        };
        QCOMPARE(served(peerSpace, "10.213.8.2", kHostLan, 5), 3); // one peer: its own cap
        QCOMPARE(served(peerSpace, "10.213.8.3", kHostLan, 5), 3); // peers: all but the reserve
        QCOMPARE(served(peerSpace, "10.213.8.4", kHostLan, 1), 0);
        QCOMPARE(served({}, "127.0.0.1", "127.0.0.1", 3), 2); // this machine: the reserve
        // Connections that end give their slots back.
        for (int i = 0; i < 3; ++i) {
            ::close(held.front());
            held.erase(held.begin());
        }
        // The proxy hears of the closes on its own thread; try until it has (a guard, no timing).
        int later = 0;
        for (int attempt = 0; attempt < 100 && later == 0; ++attempt) {
            later = served(peerSpace, "10.213.8.4", kHostLan, 1);
            if (later == 0)
                std::this_thread::sleep_for(50ms);
        }
        QCOMPARE(later, 1);
        for (const int fd : held)
            ::close(fd);
    }

private:
    std::unique_ptr<NetworkNamespaces> m_spaces;
    std::unique_ptr<NamespaceScope> m_inHost;
    std::shared_ptr<HostNetworks> m_hosts;
    bool m_ready = false;
};

QTEST_GUILESS_MAIN(FairLimitsTest)
#include "tst_fair_limits.moc"
