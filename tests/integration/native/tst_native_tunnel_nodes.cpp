// brimlo-runtime with a node of the profile: routed traffic passes a real shadowsocks-libev server
// as the entry node and a built-in landing host; when that node goes away the status says so and
// connections that do not take the route keep working.

#include "runtime_peer.h"
#include "support/loopback_http_server.h"
#include "support/shadowsocks_process.h"
#include "protocol/json_text.h"
#include "support/routed_names.h"

using namespace brimlo;
using brimlo::testing::kExitOnlyName;
using namespace brimlo::native_test;

class NativeTunnelNodesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryNodeOfTheProfileCarriesAndFails() {
        if (!testing::ShadowsocksProcess::available(QStringLiteral("ss-server")))
            QSKIP("shadowsocks-libev (ss-server) is not installed");
        auto node = testing::ShadowsocksProcess::server(QStringLiteral("aes-256-gcm"), QStringLiteral("entry secret"));
        QVERIFY(node);
        test::LoopbackHttpServer server;

        Json profile = Json::object();
        profile["entry_nodes"] = Json::array({{{"name", "外部入口"},
                                               {"address", "127.0.0.1:" + std::to_string(node->port())},
                                               {"method", "aes-256-gcm"},
                                               {"key", "entry secret"}}});
        profile["exit_hosts"] = {{kExitOnlyName, "127.0.0.1"}};
        profile["tunnel"] = {{"start_ms", 0}, {"stop_ms", 0}};
        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(profile));
        QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
        const Json connected = runtime.peer.call("connect");
        QVERIFY2(connected.contains("result"), connected.dump().c_str());
        // The key stays inside the runtime.
        QVERIFY(connected.dump().find("entry secret") == std::string::npos);
        const auto ports = runtime.localProxyPorts();
        QVERIFY(ports);
        const QString socks = QStringLiteral("socks5h://127.0.0.1:%1").arg(ports->first);
        const QString routed = QStringLiteral("http://%1:%2/bytes/300000").arg(kExitOnlyName).arg(server.port());

        QByteArray body;
        QCOMPARE(curlExit({QStringLiteral("-x"), socks, routed}, &body), 0);
        QCOMPARE(body, QByteArray(300000, 'x'));

        node.reset(); // the entry node goes away
        QVERIFY(curlExit({QStringLiteral("-x"), socks, routed}) != 0);
        QString lastError;
        QVERIFY(QTest::qWaitFor([&] {
            const Json status = runtime.peer.call("connectionStatus");
            lastError = QString::fromStdString(status.at("result").at("connection").value("last_error", ""));
            return !lastError.isEmpty();
        }, kReplyWaitMs));
        QCOMPARE(lastError, QStringLiteral("入口节点不可达"));
        // The client accepts the status that carries it.
        BRIMLO_CHECKED_REPLY(checked, runtime.peer.call("connectionStatus").at("result"));
        QCOMPARE(checked.response.status.lastError, lastError);

        // Destinations that do not take the route still work.
        const QString direct = QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port());
        QCOMPARE(curlExit({QStringLiteral("-x"), socks, direct}, &body), 0);
        QCOMPARE(body, QByteArray("hello"));

        // A new connect starts with a clean slate.
        QVERIFY(runtime.peer.call("stop").contains("result"));
        QCOMPARE(errorCode(runtime.peer.call("connect")), QStringLiteral("connect_entry_unreachable"));
    }
};

QTEST_GUILESS_MAIN(NativeTunnelNodesTest)
#include "tst_native_tunnel_nodes.moc"
