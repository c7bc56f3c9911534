// The service's nodes inside the runtime: without a profile every entry node and landing host is
// a real node on loopback, and the route the user picks is the path the bytes take.

#include "support/loopback_servers.h"

#include "dataplane/data_plane.h"
#include "service/service_nodes.h"
#include "support/routed_names.h"
#include "tunnel/tunnel_outbound.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace brimlo::runtime_service;
using brimlo::testing::kLandingOnlyName;
using namespace brimlo::tunnel;
using namespace brimlo::testing;

namespace {

// Runs the built-in service nodes inside the test process and checks that the chosen entry and
// landing pair carries traffic and that profile-supplied nodes replace built-in ones.
// builtInRouteCarriesTraffic starts a loopback ContentServer on its own thread and a DataPlane
// whose outbounds tunnel over route (1, 2), fetches through its SOCKS port with curl, and then
// reads per-node counters. profileNodes only inspects the routes and counters that ServiceNodes
// builds from an edited default profile. curlThrough uses --socks5-hostname, so kLandingOnlyName
// is resolved on the proxy side, not by curl.
QByteArray curlThrough(std::uint16_t socksPort, std::uint16_t contentPort) {
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("curl")),
                  {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                   QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(socksPort),
                   QStringLiteral("http://%1:%2/").arg(QLatin1String(kLandingOnlyName)).arg(contentPort)});
    process.waitForFinished(30000);
    // Any curl failure or timeout gives an empty array, so the later comparison fails instead of
    // seeing a partial body.
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

} // namespace

class ServiceNodesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void builtInRouteCarriesTraffic() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
        const ServiceProfile profile = defaultServiceProfile();
        // The extra pair maps kLandingOnlyName to loopback, so the landing node can reach the
        // local content server.
        ServiceNodes nodes(profile, {{kLandingOnlyName, "127.0.0.1"}});
        for (std::size_t index = 0; index < profile.entryNodes.size(); ++index)
            QVERIFY(nodes.entryAddress(index));
        // Every node has its own key.
        QVERIFY(nodes.route(0, 0)->entry.credentials.masterKey != nodes.route(1, 0)->entry.credentials.masterKey);
        QVERIFY(nodes.route(0, 0)->landing->credentials.masterKey != nodes.route(0, 1)->landing->credentials.masterKey);

        asio::io_context contentIo;
        const std::string body = "through both hops\n";
        const std::string response =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ContentServer content(contentIo, std::vector<std::uint8_t>(response.begin(), response.end()));
        // The content server runs on its own thread for at most 30 s, because the blocking curl
        // call runs on this one.
        std::thread contentThread([&contentIo] { contentIo.run_for(std::chrono::seconds(30)); });

        const TunnelRoute route = *nodes.route(1, 2);
        // Every outbound the data plane makes is a tunnel over this copied route, so all proxied
        // traffic must pass entry 1 and landing 2.
        DataPlane plane([route](asio::io_context &io, std::shared_ptr<NameResolver> resolver, const OutboundSocketOptions &) {
            return std::make_unique<TunnelOutbound>(io, route, nullptr, TunnelTimeouts{},
                                                    std::map<std::string, std::string>{}, nullptr, resolver);
        });
        DataPlaneSettings settings;
        // Port 0 lets the system choose the SOCKS and HTTP ports; start returns them in
        // ProxyPorts.
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.policy.mode = RoutingMode::Global;
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const QByteArray fetched = curlThrough(std::get<ProxyPorts>(started).socks, content.port());
        // Everything is stopped and the thread joined before the comparison, since a failed check
        // returns at once, and destroying a joinable std::thread terminates the program.
        plane.stop();
        contentIo.stop();
        contentThread.join();
        QCOMPARE(fetched, QByteArray::fromStdString(body));

        // The chosen pair carried it, and only that pair. The nodes count a write once it is done,
        // on their own thread, which may come after curl has read the bytes.
        QCOMPARE(nodes.entryCounters(1)->acceptedSessions, 1);
        QTRY_VERIFY(nodes.entryCounters(1)->bytesToClients > std::int64_t(response.size()));
        QTRY_COMPARE(nodes.landingCounters(2)->bytesToClients, std::int64_t(response.size()));
        QCOMPARE(nodes.entryCounters(0)->bytesToClients, 0);
        // Landing 2 is left out; the other three landings must have accepted no session.
        for (const std::size_t other : {0, 1, 3})
            QCOMPARE(nodes.landingCounters(other)->acceptedSessions, 0);
    }

    void profileNodes() {
        ServiceProfile profile = defaultServiceProfile();
        const NodeCredentials key{CipherMethod::aes256Gcm, masterKeyFromPassword("p")};
        // The first entry node has no credentials and the second has the shared key; the first
        // host moves to a documentation address with that same key.
        profile.entryNodes = {{QStringLiteral("probe only"), QStringLiteral("192.0.2.1"), 8388, std::nullopt},
                              {QStringLiteral("remote"), QStringLiteral("192.0.2.2"), 8389, key}};
        profile.hosts.front().host = QStringLiteral("192.0.2.3");
        profile.hosts.front().port = 443;
        profile.hosts.front().credentials = key;
        ServiceNodes nodes(profile);
        QCOMPARE(nodes.entryAddress(0)->host, std::string("192.0.2.1"));
        QVERIFY(!nodes.route(0, 0)); // no key, nothing to carry
        const auto route = nodes.route(1, 0);
        QVERIFY(route);
        QCOMPARE(route->entry.port, 8389);
        QCOMPARE(route->landing->host, std::string("192.0.2.3"));
        QVERIFY(!nodes.entryCounters(1));     // not ours to count
        QVERIFY(nodes.landingCounters(1));    // the other hosts are still built in
        // The direct route for host 0 goes straight to the host's new address.
        QCOMPARE(nodes.directRoute(0)->entry.host, std::string("192.0.2.3"));
    }
};

QTEST_GUILESS_MAIN(ServiceNodesTest)
#include "tst_service_nodes.moc"
