// The default service end to end inside one runtime session: initialize and connect as the client
// does, curl through both local proxies to a name only the landing host knows, and the entry node
// and landing host that the session chose are the ones whose counters moved. A landing host that
// goes away mid-session fails routed requests at once and shows in the status.

#include "support/async_test.h"
#include "support/loopback_http_server.h"

#include "service/service_session.h"
#include "support/routed_names.h"
#include "tunnel/io_thread.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brimlo::runtime_service;
using brimlo::testing::kExitOnlyName;
using brimlo::Json;
using brimlo::testing::runTask;

namespace {

// curl's exit code when its own time limit ended the transfer.
constexpr int kCurlTimedOut = 28;

struct Fetched {
    int exitCode = -1;
    QByteArray body;
};

Fetched curl(const QString &proxy, const QString &url) {
    QProcess process;
    process.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                                           QStringLiteral("-x"), proxy, url});
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

Json sessionInitializeParams(const QTemporaryDir &cache) {
    Json params = Json::object();
    params["client_id"] = "6f1c1f0e-2a4b-4c52-9c35-0d6a7b8e9f10";
    params["platform"] = "linux";
    params["app_version"] = "1.4.0";
    params["device_private_seed"] = "c2VlZC1mb3ItdGVzdHM";
    params["runtime_cache_directory"] = cache.path().toStdString();
    params["ech_config"] = nullptr;
    return params;
}

QString lastError(ServiceSession &session) {
    return QString::fromStdString(session.connectionStatus().at("connection").at("last_error").get<std::string>());
}

std::int64_t carried(const std::optional<brimlo::tunnel::NodeCounters> &counters) {
    return counters ? counters->bytesToClients : 0;
}

} // namespace

class ServiceSessionRouteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultServiceCarriesThroughBothHops() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
        brimlo::test::LoopbackHttpServer server;
        QTemporaryDir cache;
        ServiceProfile profile = defaultServiceProfile();
        profile.exitHosts[kExitOnlyName] = asio::ip::make_address("127.0.0.1");
        profile.localProxyPorts = {0, 0}; // the system chooses: tests run side by side
        ServiceSession session(profile, SessionOptions{});

        const Json initialized = session.initialize(sessionInitializeParams(cache));
        const QString hostSlug = QString::fromStdString(initialized.at("preferences").at("host_slug").get<std::string>());
        runTask(session.connect());
        const ProxyPorts ports = session.localProxyPorts();
        QVERIFY(ports.socks != 0 && ports.http != 0);

        const QString url = QStringLiteral("http://%1:%2/bytes/200000").arg(QLatin1String(kExitOnlyName)).arg(server.port());
        for (const QString &proxy : {QStringLiteral("socks5h://127.0.0.1:%1").arg(ports.socks),
                                     QStringLiteral("http://127.0.0.1:%1").arg(ports.http)}) {
            const Fetched fetched = curl(proxy, url);
            QCOMPARE(fetched.exitCode, 0);
            QCOMPARE(fetched.body, QByteArray(200000, 'x'));
        }

        // The pair the session reports as in use carried both fetches; no other node carried a
        // byte (round-trip tests connect to every entry node, so its sessions are not counted).
        const QString entryName = QString::fromStdString(
            session.status().at("bootstrap").at("runtime").at("active_entry_node").get<std::string>());
        const ServiceNodes &nodes = session.nodes();
        for (std::size_t index = 0; index < profile.entryNodes.size(); ++index) {
            const bool chosen = profile.entryNodes[index].name == entryName;
            QCOMPARE(carried(nodes.entryCounters(index)) > 2 * 200000, chosen);
            if (!chosen)
                QCOMPARE(carried(nodes.entryCounters(index)), 0);
        }
        for (std::size_t index = 0; index < profile.hosts.size(); ++index) {
            const bool chosen = profile.hosts[index].slug == hostSlug;
            QCOMPARE(carried(nodes.landingCounters(index)) > 2 * 200000, chosen);
            QCOMPARE(nodes.landingCounters(index)->acceptedSessions, chosen ? 2 : 0);
        }

        runTask(session.stop());
        QVERIFY(curl(QStringLiteral("socks5h://127.0.0.1:%1").arg(ports.socks), url).exitCode != 0);
    }

    void landingHostLostMidSession() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
        brimlo::test::LoopbackHttpServer server;
        QTemporaryDir cache;
        // The landing host is a node of the profile that this test runs, so it can stop it.
        brimlo::tunnel::IoThread landingThread;
        brimlo::tunnel::NodeServerOptions landingOptions;
        landingOptions.fixedNames[kExitOnlyName] = "127.0.0.1";
        const brimlo::tunnel::NodeCredentials key{brimlo::tunnel::CipherMethod::aes256Gcm, brimlo::tunnel::randomKey()};
        auto landing = brimlo::tunnel::NodeServer::create(landingThread.executor(), key, 0, landingOptions);
        landing->start();
        const auto stopLanding = qScopeGuard([&] { landingThread.stop(); });

        ServiceProfile profile = defaultServiceProfile();
        HostProfile host;
        host.name = QStringLiteral("测试落地");
        host.slug = QStringLiteral("test-01");
        host.host = QStringLiteral("127.0.0.1");
        host.port = landing->port();
        host.credentials = key;
        profile.hosts = {host};
        profile.localProxyPorts = {0, 0};
        ServiceSession session(profile, SessionOptions{});
        session.initialize(sessionInitializeParams(cache));
        runTask(session.connect());
        const ProxyPorts ports = session.localProxyPorts();
        const QString socks = QStringLiteral("socks5h://127.0.0.1:%1").arg(ports.socks);
        const QString routed = QStringLiteral("http://%1:%2/hello").arg(QLatin1String(kExitOnlyName)).arg(server.port());
        QCOMPARE(curl(socks, routed).body, QByteArray("hello"));
        QCOMPARE(lastError(session), QString());

        landing->stop();
        const int broken = curl(socks, routed).exitCode;
        QVERIFY(broken != 0);
        QVERIFY2(broken != kCurlTimedOut, "the request waited for an answer that could not come");
        QVERIFY(QTest::qWaitFor([&] { return !lastError(session).isEmpty(); }, 20000));
        QCOMPARE(lastError(session), QStringLiteral("落地主机连接中断"));

        // Destinations off the route still work, and the next connect starts clean.
        const Fetched direct = curl(socks, QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port()));
        QCOMPARE(direct.body, QByteArray("hello"));
        runTask(session.stop());
        runTask(session.connect());
        QCOMPARE(lastError(session), QString());
        runTask(session.stop());
    }
};

QTEST_GUILESS_MAIN(ServiceSessionRouteTest)
#include "tst_service_session_route.moc"
