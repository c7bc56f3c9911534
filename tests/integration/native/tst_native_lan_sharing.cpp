// LAN sharing with a second host: brimlo-runtime runs in one network namespace, a LAN peer in
// another, joined by a veth pair that the runtime is shown as a wired adapter. The peer reaches
// other LAN hosts through the proxies only while sharing is on, only on the adapter's private
// address (not its carrier-grade NAT or link-local one, not a VM bridge's), and never this
// machine.

#include "runtime_peer.h"
#include "support/network_namespaces.h"
#include "protocol/json_text.h"

#include <QTemporaryDir>

#include <cerrno>
#include <thread>

using namespace brimlo;
using namespace brimlo::native_test;
using namespace brimlo::testing;

namespace {

constexpr char kHostAddress[] = "10.213.7.1";
constexpr char kPeerAddress[] = "10.213.7.2";
constexpr std::uint16_t kPeerWebPort = 8080;
// Addresses of the host that the peer can reach but sharing must not listen on.
constexpr const char *kNotShared[] = {"100.64.7.1", "169.254.7.1", "192.168.57.1"};
const QString kLink = QStringLiteral("lan0");

// Answers every HTTP request with 204, on a thread of its own (the test blocks on curl).
class PeerWebServer {
public:
    explicit PeerWebServer(const QString &space) {
        m_listener = socketIn(space, SOCK_STREAM);
        const sockaddr_in address = ipv4Endpoint(kPeerAddress, kPeerWebPort);
        m_ready = ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(m_listener, 16) == 0;
        if (m_ready)
            m_thread = std::thread([this] { serve(); });
    }
    ~PeerWebServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    bool ready() const { return m_ready; }

private:
    void serve() {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue; // the socket's read guard ran out: keep waiting
            if (client < 0)
                return; // shut down
            QByteArray request;
            char buffer[1024];
            ssize_t n;
            while (!request.contains("\r\n\r\n") && (n = ::recv(client, buffer, sizeof(buffer), 0)) > 0)
                request.append(buffer, n);
            const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            ::send(client, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_listener = -1;
    bool m_ready = false;
    std::thread m_thread;
};

// The host and the peer, and a folder that stands in for a wired adapter's sysfs entry.
class TwoHosts {
public:
    TwoHosts() : spaces(QStringLiteral("lan-share")) {
        ready = m_adapter.isValid() && QFile(m_adapter.filePath(QStringLiteral("device"))).open(QIODevice::WriteOnly)
            && spaces.add(QStringLiteral("host")) && spaces.add(QStringLiteral("peer"))
            && spaces.link(QStringLiteral("host"), kLink, QStringLiteral("%1/24").arg(QLatin1String(kHostAddress)),
                           QStringLiteral("peer"), kLink, QStringLiteral("%1/24").arg(QLatin1String(kPeerAddress)))
            && both({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("100.64.7.%1/24"),
                     QStringLiteral("dev"), kLink})
            && both({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.7.%1/16"),
                     QStringLiteral("dev"), kLink})
            && spaces.in(QStringLiteral("host"), {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("br-vm"),
                                                  QStringLiteral("type"), QStringLiteral("bridge")})
            && spaces.up(QStringLiteral("host"), QStringLiteral("br-vm"), QStringLiteral("192.168.57.1/24"))
            && spaces.in(QStringLiteral("peer"), {QStringLiteral("route"), QStringLiteral("add"),
                                                  QStringLiteral("192.168.57.0/24"), QStringLiteral("via"),
                                                  QString::fromLatin1(kHostAddress)});
    }

    // The same `ip` command on the host (%1: 1) and on the peer (%1: 2).
    bool both(const QStringList &arguments) {
        QStringList onHost = arguments;
        QStringList onPeer = arguments;
        onHost.replaceInStrings(QStringLiteral("%1"), QStringLiteral("1"));
        onPeer.replaceInStrings(QStringLiteral("%1"), QStringLiteral("2"));
        return spaces.in(QStringLiteral("host"), onHost) && spaces.in(QStringLiteral("peer"), onPeer);
    }

    // Runs a program on the host, where the LAN link reads as an adapter the kernel has a device
    // for (in the program's own mount namespace only).
    QStringList onHost() const {
        return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), spaces.name(QStringLiteral("host")),
                QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$0\" /sys/class/net/%1 && exec \"$@\"").arg(kLink), m_adapter.path()};
    }

    // curl on the LAN peer: its exit code and the HTTP status it saw.
    std::pair<int, QString> curlFromPeer(const QStringList &arguments) const {
        QProcess process;
        process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                        spaces.name(QStringLiteral("peer")), QStringLiteral("curl"),
                                                        QStringLiteral("-s"), QStringLiteral("--max-time"),
                                                        QStringLiteral("10"), QStringLiteral("-o"),
                                                        QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                                        QStringLiteral("%{http_code}")}
                                                + arguments);
        if (!process.waitForFinished(kReplyWaitMs))
            return {-1, {}};
        return {process.exitCode(), QString::fromLatin1(process.readAllStandardOutput())};
    }

    NetworkNamespaces spaces;
    bool ready = false;

private:
    QTemporaryDir m_adapter;
};

QString url(const char *host, int port) { return QStringLiteral("http://%1:%2/").arg(QLatin1String(host)).arg(port); }

} // namespace

class NativeLanSharingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lanPeersUseTheProxiesOnlyWhileSharedAndNeverReachThisMachine() {
        TwoHosts hosts;
        BRIMLO_REQUIRE_NAMESPACES(hosts.ready);
        PeerWebServer peerWeb(hosts.spaces.name(QStringLiteral("peer")));
        QVERIFY(peerWeb.ready());

        // A fresh namespace has the real ports free.
        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(std::nullopt, {{QStringLiteral("BRIMLO_RUNTIME_PROXY_PORTS"), QStringLiteral("8501,8502")}},
                              hosts.onHost()));
        const Json initialized = runtime.peer.call("initialize", initializeParams());
        QVERIFY2(initialized.contains("result"), initialized.dump().c_str());
        Json preferences = initialized.at("result").at("preferences");
        QVERIFY(runtime.peer.call("connect").contains("result"));

        const QString socks = QStringLiteral("socks5h://%1:8501").arg(QLatin1String(kHostAddress));
        const QString http = QStringLiteral("http://%1:8502").arg(QLatin1String(kHostAddress));
        const QString lanTarget = url(kPeerAddress, kPeerWebPort); // another host of the LAN: allowed

        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, lanTarget}).first, 7); // sharing is off

        preferences["lan_sharing_enabled"] = true;
        const Json shared = runtime.peer.call("setPreferences", preferences);
        QVERIFY2(shared.contains("result"), shared.dump().c_str());
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, lanTarget}), std::pair(0, QStringLiteral("204")));
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), http, lanTarget}), std::pair(0, QStringLiteral("204")));
        // Only there: nothing listens on the host's other addresses (curl's 7: no connection).
        for (const char *other : kNotShared) {
            QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), QStringLiteral("socks5h://%1:8501").arg(QLatin1String(other)),
                                         lanTarget}).first,
                     7);
            QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), QStringLiteral("http://%1:8502").arg(QLatin1String(other)),
                                         lanTarget}).first,
                     7);
        }

        // This machine stays out of reach, by address, by name and by number (curl's 97: the
        // SOCKS5 proxy refused; the HTTP proxy answers 403).
        for (const char *own : {"127.0.0.1", "localhost", "2130706433", kHostAddress}) {
            QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, url(own, 8502)}).first, 97);
            QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), http, url(own, 8501)}).second, QStringLiteral("403"));
        }
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), http, url("[::1]", 8501)}).second, QStringLiteral("403"));

        preferences["lan_sharing_enabled"] = false;
        QVERIFY(runtime.peer.call("setPreferences", preferences).contains("result"));
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, lanTarget}).first, 7);
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), http, lanTarget}).first, 7);

        runtime.process.closeWriteChannel();
        QVERIFY(runtime.process.waitForFinished(kReplyWaitMs));
    }
};

QTEST_GUILESS_MAIN(NativeLanSharingTest)
#include "tst_native_lan_sharing.moc"
