// The default service end to end inside one runtime session: initialize and connect as the client
// does, curl through both local proxies to a name only the landing host knows, and the entry node
// and landing host that the session chose are the ones whose counters moved.

#include "support/async_test.h"
#include "support/loopback_http_server.h"

#include "service/service_session.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace brimlo::runtime_service;
using brimlo::Json;
using brimlo::testing::runTask;

namespace {

constexpr char kRoutedName[] = "exit-only.test";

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
        profile.exitHosts[kRoutedName] = asio::ip::make_address("127.0.0.1");
        profile.localProxyPorts = {0, 0}; // the system chooses: tests run side by side
        ServiceSession session(profile, SessionOptions{});

        Json params = Json::object();
        params["client_id"] = "6f1c1f0e-2a4b-4c52-9c35-0d6a7b8e9f10";
        params["platform"] = "linux";
        params["app_version"] = "1.4.0";
        params["device_private_seed"] = "c2VlZC1mb3ItdGVzdHM";
        params["runtime_cache_directory"] = cache.path().toStdString();
        params["ech_config"] = nullptr;
        const Json initialized = session.initialize(params);
        const QString hostSlug = QString::fromStdString(initialized.at("preferences").at("host_slug").get<std::string>());
        runTask(session.connect());
        const ProxyPorts ports = session.localProxyPorts();
        QVERIFY(ports.socks != 0 && ports.http != 0);

        const QString url = QStringLiteral("http://%1:%2/bytes/200000").arg(QLatin1String(kRoutedName)).arg(server.port());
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
};

QTEST_GUILESS_MAIN(ServiceSessionRouteTest)
#include "tst_service_session_route.moc"
