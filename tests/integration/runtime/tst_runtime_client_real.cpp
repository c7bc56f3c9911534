// The client against the real brimlo-runtime: a user generation, and a TUN generation through
// the elevated launcher (elevation skipped or declined through the runtime's test switch).

#include "runtime/supervisor/runtime_client.h"
#include "support/runtime_client_fixture.h"
#include "support/fake_clock.h"
#include "support/network_namespace.h"

#include <QTemporaryDir>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;
using json = nlohmann::ordered_json;

namespace {

// Parameters for initialize; the cache directory is the test's own temporary directory, so every
// run starts with an empty cache.
json initializeParams(const QString &cacheDirectory) {
    json params = json::object();
    params["client_id"] = "integration-test-client";
    params["platform"] = "linux";
    params["app_version"] = "1.4.0";
    params["device_private_seed"] = "c2VlZC1mb3ItdGVzdHM";
    params["runtime_cache_directory"] = cacheDirectory.toStdString();
    // Sent as an explicit JSON null, not left out.
    params["ech_config"] = nullptr;
    return params;
}

json modeParams(const char *mode) {
    json params = json::object();
    params["mode"] = mode;
    return params;
}

// True only for an object whose "connection" member is an object holding a "state" key; the
// state's value is checked only after connect.
bool reportsConnection(const json &reply) {
    return reply.is_object() && reply.contains("connection") && reply["connection"].is_object() &&
           reply["connection"].contains("state");
}

// The policy rules of TUN capture, in their own priority window.
bool hasCaptureRules() { return runIp({QStringLiteral("-j"), QStringLiteral("rule")}).contains("\"priority\":9174"); }

// The runtime binary is expected beside the test binaries.
QString realRuntimePath() { return binaryDirectory() + QStringLiteral("/brimlo-runtime"); }

} // namespace

class RuntimeClientRealTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test case, so an elevation setting from one data row never reaches the next
    // test.
    void cleanup() { qunsetenv("BRIMLO_RUNTIME_ELEVATION"); }
    void userGenerationServesCommands();
    void tunGenerationThroughTheLauncher_data();
    void tunGenerationThroughTheLauncher();

private:
    // QVERIFY2 returns only from this helper, so after a failure here the calling test goes on
    // running, though the failure is recorded.
    void call(std::shared_ptr<Outcome<json>> outcome) {
        WAIT_FINISHED(outcome);
        QVERIFY2(outcome->succeeded(), qPrintable(outcome->errorText()));
    }
};

void RuntimeClientRealTest::userGenerationServesCommands() {
    QTemporaryDir cache;
    FakeClock clock;
    RuntimeClient client(realRuntimePath(), clock);

    // The mode is set before initialize, and that call must succeed.
    auto mode = track(client.request(RuntimeMethod::setCaptureMode, modeParams("system_proxy")));
    call(mode);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams(cache.path())));
    call(initialized);
    QVERIFY(reportsConnection(*initialized->value));
    QVERIFY(!client.needsInitialize());

    auto status = track(client.pollConnectionStatus());
    call(status);
    QVERIFY(reportsConnection(*status->value));
    // On a user generation, stopTunnel must still answer with a connection report.
    auto stopped = track(client.stopTunnel());
    call(stopped);
    QVERIFY(reportsConnection(*stopped->value));
    // Stopping the tunnel leaves the user generation running and initialized.
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::user);
    QVERIFY(!client.needsInitialize());

    // close must succeed and leave no privilege current.
    auto closed = track(client.close());
    WAIT_FINISHED(closed);
    QVERIFY2(closed->succeeded(), qPrintable(closed->errorText()));
    QVERIFY(!client.currentPrivilege());
}

void RuntimeClientRealTest::tunGenerationThroughTheLauncher_data() {
    QTest::addColumn<QByteArray>("elevation");
    // The value goes to the runtime through BRIMLO_RUNTIME_ELEVATION: "skip" grants consent,
    // "decline" refuses it.
    QTest::newRow("consent given") << QByteArray("skip");
    QTest::newRow("consent declined") << QByteArray("decline");
}

void RuntimeClientRealTest::tunGenerationThroughTheLauncher() {
    QFETCH(QByteArray, elevation);
    // The TUN generation captures this machine's traffic: here, a namespace of the test's own.
    static const QString isolated = enterPrivateNetworkNamespace();
    BRIMLO_REQUIRE_ENVIRONMENT(isolated);
    // Set before any process is launched; cleanup() removes it again.
    qputenv("BRIMLO_RUNTIME_ELEVATION", elevation);
    QTemporaryDir cache;
    FakeClock clock;
    RuntimeClient client(realRuntimePath(), clock);
    call(track(client.request(RuntimeMethod::setCaptureMode, modeParams("tun"))));
    call(track(client.request(RuntimeMethod::initialize, initializeParams(cache.path()))));

    auto prepared = track(client.prepareForConnect());
    WAIT_FINISHED(prepared);
    // The declined row stops here, after checking the error and that no generation is current.
    if (elevation == "decline") {
        const auto error = prepared->errorAs<RuntimeError>();
        QVERIFY2(error, qPrintable(prepared->errorText()));
        QCOMPARE(error->message(), QStringLiteral("用户取消了 Brimlo TUN 网络服务授权"));
        // stage names the step of elevation that failed.
        QCOMPARE(error->stage(), std::optional<QString>(QStringLiteral("uac_consent")));
        QVERIFY(!client.currentPrivilege());
        return;
    }
    QVERIFY2(prepared->succeeded(), qPrintable(prepared->errorText()));
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::tun);
    // The TUN generation is a new process, so it needs its own initialize even though the user
    // generation was initialized.
    QVERIFY(client.needsInitialize());

    // The service speaks the same protocol over the control connection.
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams(cache.path())));
    call(initialized);
    QVERIFY(reportsConnection(*initialized->value));
    auto status = track(client.pollConnectionStatus());
    call(status);
    QVERIFY(reportsConnection(*status->value));

    // The service captures for real (in this test's own network namespace): connected only with
    // its rules in place, and stopping the TUN generation takes them away again.
    auto connected = track(client.request(RuntimeMethod::connect, json::object()));
    call(connected);
    // Only here is the state's value checked: connect must reach "running".
    QCOMPARE((*connected->value)["connection"]["state"], json("running"));
    // hasCaptureRules reads the JSON output of ip rule and looks for priority 9174.
    QVERIFY(hasCaptureRules());

    auto stopped = track(client.stopTunnel());
    call(stopped);
    QVERIFY(reportsConnection(*stopped->value));
    // Unlike the user-generation stop above, stopping the TUN generation retires it: no privilege
    // is current and the next command needs initialize.
    QVERIFY(!client.currentPrivilege());
    QVERIFY(client.needsInitialize());
    QVERIFY(!hasCaptureRules());
}

QTEST_GUILESS_MAIN(RuntimeClientRealTest)
#include "tst_runtime_client_real.moc"
