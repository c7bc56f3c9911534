// LAN sharing with a second host: brimlo-runtime runs in one network namespace, a LAN peer in
// another, joined by a veth pair. The peer reaches the proxies only while sharing is on, and
// never this machine's loopback services through them.

#include "runtime_peer.h"

#include <QCoreApplication>

using namespace brimlo;
using namespace brimlo::native_test;

namespace {

constexpr char kHostAddress[] = "10.213.7.1";
constexpr char kPeerAddress[] = "10.213.7.2";

bool ip(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(kReplyWaitMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Two namespaces named after this test process, removed again on destruction.
class TwoHosts {
public:
    TwoHosts() {
        const QString id = QString::number(QCoreApplication::applicationPid());
        host = QStringLiteral("relay-lan-%1-host").arg(id);
        peer = QStringLiteral("relay-lan-%1-peer").arg(id);
        const QString hostEnd = QStringLiteral("relayh%1").arg(id);
        const QString peerEnd = QStringLiteral("relayp%1").arg(id);
        ready = ip({QStringLiteral("netns"), QStringLiteral("add"), host})
            && ip({QStringLiteral("netns"), QStringLiteral("add"), peer})
            && ip({QStringLiteral("link"), QStringLiteral("add"), hostEnd, QStringLiteral("netns"), host,
                   QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                   peerEnd, QStringLiteral("netns"), peer})
            && ip({QStringLiteral("-n"), host, QStringLiteral("addr"), QStringLiteral("add"),
                   QStringLiteral("%1/24").arg(kHostAddress), QStringLiteral("dev"), hostEnd})
            && ip({QStringLiteral("-n"), peer, QStringLiteral("addr"), QStringLiteral("add"),
                   QStringLiteral("%1/24").arg(kPeerAddress), QStringLiteral("dev"), peerEnd})
            && ip({QStringLiteral("-n"), host, QStringLiteral("link"), QStringLiteral("set"), hostEnd, QStringLiteral("up")})
            && ip({QStringLiteral("-n"), peer, QStringLiteral("link"), QStringLiteral("set"), peerEnd, QStringLiteral("up")})
            && ip({QStringLiteral("-n"), host, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                   QStringLiteral("up")});
    }
    ~TwoHosts() {
        ip({QStringLiteral("netns"), QStringLiteral("del"), host}); // takes the veth pair with it
        ip({QStringLiteral("netns"), QStringLiteral("del"), peer});
    }

    // curl on the LAN peer: its exit code and the HTTP status it saw.
    std::pair<int, QString> curlFromPeer(const QStringList &arguments) const {
        QProcess process;
        process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), peer,
                                                        QStringLiteral("curl"), QStringLiteral("-s"),
                                                        QStringLiteral("--max-time"), QStringLiteral("10"),
                                                        QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                        QStringLiteral("-w"), QStringLiteral("%{http_code}")}
                                                + arguments);
        if (!process.waitForFinished(kReplyWaitMs))
            return {-1, {}};
        return {process.exitCode(), QString::fromLatin1(process.readAllStandardOutput())};
    }

    QString host;
    QString peer;
    bool ready = false;
};

QString url(const char *host, int port) { return QStringLiteral("http://%1:%2/").arg(QLatin1String(host)).arg(port); }

} // namespace

class NativeLanSharingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lanPeersUseTheProxiesOnlyWhileSharedAndNeverReachLoopback() {
        TwoHosts hosts;
        if (!hosts.ready)
            QSKIP("network namespaces are not permitted here");

        // A fresh namespace has the real ports free.
        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(std::nullopt, {{QStringLiteral("BRIMLO_RUNTIME_PROXY_PORTS"), QStringLiteral("8501,8502")}},
                              {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), hosts.host}));
        const Json initialized = runtime.peer.call("initialize", initializeParams());
        QVERIFY2(initialized.contains("result"), initialized.dump().c_str());
        Json preferences = initialized.at("result").at("preferences");
        QVERIFY(runtime.peer.call("connect").contains("result"));

        const QString socks = QStringLiteral("socks5h://%1:8501").arg(QLatin1String(kHostAddress));
        const QString http = QStringLiteral("http://%1:8502").arg(QLatin1String(kHostAddress));
        const QString lanTarget = url(kHostAddress, 8502); // a LAN address of the host: allowed

        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, lanTarget}).first, 7); // sharing is off

        preferences["lan_sharing_enabled"] = true;
        const Json shared = runtime.peer.call("setPreferences", preferences);
        QVERIFY2(shared.contains("result"), shared.dump().c_str());
        // The proxy behind the proxy answers the origin-form request with 400: the peer got through.
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, lanTarget}), std::pair(0, QStringLiteral("400")));
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), http, lanTarget}), std::pair(0, QStringLiteral("400")));

        // This machine's own services stay out of reach, by address and by name.
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, url("127.0.0.1", 8502)}).first, 97);
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), socks, url("localhost", 8502)}).first, 97);
        QCOMPARE(hosts.curlFromPeer({QStringLiteral("-x"), http, url("127.0.0.1", 8501)}).second, QStringLiteral("403"));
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
