/*
 * Drives RuntimeSession against the scripted client on a fake clock. The tests cover the requests
 * it sends, what a failed command leaves behind, how the status poll is scheduled and backs off,
 * which poll replies become events, and how close ends everything. Each test builds a Rig, scripts
 * answers by method key and runs operations, often through invoke, which maps a row name to a
 * session call. It then advances the fake clock. Because answers and timers resume synchronously,
 * settledValue reads results at once, and pollTimes gives the exact clock time of each poll.
 */
#include "runtime/session/runtime_session.h"

#include "common/failures.h"
#include "scripted_runtime_client.h"
#include "settled_task.h"
#include "support/fake_clock.h"
#include "support/json_patch.h"

#include <QTest>

#include <memory>
#include <numeric>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// No bootstrap. When a poll sees this reply, the tunnel is reported gone, and polling stops unless
// round-trip tests are pending.
const char *const stoppedReply = R"({"connection": {"state": "stopped", "last_error": ""}})";
// The baseline running sample; its 3 active connections are what commandsSendTheirRequests checks
// in every parsed response.
const char *const runningReply = R"({"connection": {"state": "running", "sampled_at": 1800000000000, "last_error": "",
    "active_connections": 3, "memory_used_bytes": 4096, "uptime_seconds": 12, "uplink_bytes": 100,
    "downlink_bytes": 200, "upload_speed_bytes_per_second": 10, "download_speed_bytes_per_second": 20}})";
// Same shape with a later sampled_at and 4 active connections, so a test can tell by the count
// which reply became the last status.
const char *const laterRunningReply = R"({"connection": {"state": "running", "sampled_at": 1800000001000, "last_error": "",
    "active_connections": 4, "memory_used_bytes": 8192, "uptime_seconds": 13, "uplink_bytes": 150,
    "downlink_bytes": 260, "upload_speed_bytes_per_second": 50, "download_speed_bytes_per_second": 60}})";

// A reply in the given state whose bootstrap suits the client of fullInitializeParams. (The link
// escapes its slashes: moc reads "//" inside a raw string as a comment.)
QString replyWithBootstrap(const char *state, const char *entryNodes) {
    return QString::fromUtf8(R"({"connection": {"state": "%1"}, "bootstrap": {"schema_version": 2,
        "release": {"platform": "windows", "latest_version": "1.4.0", "minimum_version": "1.0.0",
                    "download_url": "https:\/\/brimlo.example\/download", "release_notes": "说明"},
        "access": {"state": "ready"},
        "runtime": {"traffic": {"uplink_bytes": 0, "downlink_bytes": 0, "tier": {"threshold_bytes": 0, "speed_bps": 1},
                                "resets_at": "2030-01-01T00:00:00Z"},
                    "hosts": [], "active_entry_node": "", "entry_nodes": %2}}})")
        .arg(QLatin1String(state), QLatin1String(entryNodes));
}
// Differs from rttMeasuredReply only by edge-b, which has no tcp_rtt_tested. The tests show the
// first reply leaves rttPending set and the second clears it.
const QString rttPendingReply =
    replyWithBootstrap("stopped", R"([{"name": "edge-a", "tcp_rtt_tested": true}, {"name": "edge-b"}])");
const QString rttMeasuredReply = replyWithBootstrap("stopped", R"([{"name": "edge-a", "tcp_rtt_tested": true}])");
const QString runningWithBootstrapReply = replyWithBootstrap("running", "[]");

// An unknown state value, rejected with a SchemaError whose message names it.
const char *const brokenReply = R"({"connection": {"state": "flying"}})";

// The StateError message that every operation gives once the session is closed.
const QString closedText = QStringLiteral("Brimlo 隧道运行时连接已关闭");

// One session over a scripted client on a fake clock, with every pushed event collected.
struct Rig {
    FakeClock clock;
    // Members are built in declaration order: the clock exists before the client that refers to
    // it, and the session exists before the subscription taken on its events.
    std::shared_ptr<ScriptedRuntimeClient> client = std::make_shared<ScriptedRuntimeClient>(clock);
    RuntimeSession session{client, clock};
    std::vector<RuntimeEvent> events;
    int streamClosings = 0;
    // Subscribed at construction, so events from the very first command are collected; the second
    // callback counts stream closings.
    RuntimeEventSubscription subscription = session.events().subscribe(
        [this](const RuntimeEvent &event) { events.push_back(event); }, [this] { ++streamClosings; });

    // Only the poll key counts here; commands that also return a status use their own keys and
    // never appear.
    std::vector<qint64> pollTimes() const {
        std::vector<qint64> times;
        for (const auto &call : client->callsTo(QStringLiteral("connectionStatus")))
            times.push_back(call.atMs);
        return times;
    }

    // "trafficSample", "status" or "error:<message>" per event, in order.
    QStringList eventLog() const {
        QStringList log;
        for (const auto &event : events) {
            switch (event.kind) {
            case RuntimeEventKind::status:
                log << QStringLiteral("status");
                break;
            case RuntimeEventKind::trafficSample:
                log << QStringLiteral("trafficSample");
                break;
            case RuntimeEventKind::error:
                log << QStringLiteral("error:") + event.message;
                break;
            }
        }
        return log;
    }
};

// Every field is set, so the initialize row compares the full JSON. That includes the android
// fields, which these params never set.
InitializeParams fullInitializeParams() {
    InitializeParams params;
    params.clientId = QStringLiteral("brimlo-3f2a");
    params.platform = QStringLiteral("windows");
    params.appVersion = QStringLiteral("1.4.0");
    params.devicePrivateSeed = QStringLiteral("c2VlZC1ieXRlcw");
    params.runtimeCacheDirectory = QStringLiteral("/home/user/.cache/brimlo/runtime");
    params.echConfig = json(R"({"config_list": "AEX+DQ", "expires_at": "2030-01-01T00:00:00Z"})");
    ClientPreferences preferences;
    preferences.entryNode = QStringLiteral("东京");
    preferences.hostSlug = QStringLiteral("hk-1");
    preferences.routingMode = brimlo::RoutingMode::global;
    preferences.lanSharingEnabled = true;
    params.preferences = preferences;
    return params;
}

// Same identity as fullInitializeParams, so only the optional parts differ between the two
// initialize rows.
InitializeParams bareInitializeParams() {
    InitializeParams params = fullInitializeParams();
    params.echConfig.reset();
    params.preferences.reset();
    return params;
}

// Initializes the session, so that it rates bootstraps for the client of fullInitializeParams.
void installClient(Rig &rig) {
    // A stopped reply without pending round-trip tests arms no poll, so the rig is left with one
    // initialize call and no timer.
    rig.client->answer(QStringLiteral("initialize"), json(stoppedReply));
    settledValue(rig.session.initialize(bareInitializeParams()));
}

ClientPreferences smartPreferences() {
    ClientPreferences preferences;
    preferences.entryNode = QStringLiteral("edge-a");
    return preferences;
}

// Runs one operation by its name; the value is the response of operations that have one.
QCoro::Task<std::optional<RuntimeResponse>> invoke(RuntimeSession &session, QString operation) {
    if (operation == u"initialize")
        co_return co_await session.initialize(fullInitializeParams());
    if (operation == u"initialize bare")
        co_return co_await session.initialize(bareInitializeParams());
    if (operation == u"status")
        co_return co_await session.status();
    if (operation == u"refreshAccess")
        co_return co_await session.refreshAccess();
    if (operation == u"sync")
        co_return co_await session.sync();
    if (operation == u"connect")
        co_return co_await session.connect();
    if (operation == u"disconnect")
        co_return co_await session.disconnect();
    if (operation == u"setPreferences")
        co_return co_await session.setPreferences(smartPreferences());
    if (operation == u"connectionStatus")
        co_return co_await session.connectionStatus();
    // Operations without a RuntimeResponse yield nullopt, and the test body then skips its
    // response checks.
    if (operation == u"setCaptureMode tun") {
        co_await session.setCaptureMode(CaptureMode::tun);
        co_return std::nullopt;
    }
    if (operation == u"setCaptureMode systemProxy") {
        co_await session.setCaptureMode(CaptureMode::systemProxy);
        co_return std::nullopt;
    }
    if (operation == u"prepareForConnect") {
        co_await session.prepareForConnect();
        co_return std::nullopt;
    }
    if (operation == u"listInstalledApps") {
        co_await session.listInstalledApps();
        co_return std::nullopt;
    }
    if (operation.startsWith(u"run ")) {
        // "run X" goes through the generic run entry with the name after the four-character
        // prefix. at throws for a name not in this map.
        static const std::map<QString, RuntimeCommand> commands{
            {QStringLiteral("initialize"), RuntimeCommand::initialize},
            {QStringLiteral("status"), RuntimeCommand::status},
            {QStringLiteral("refreshAccess"), RuntimeCommand::refreshAccess},
            {QStringLiteral("sync"), RuntimeCommand::sync},
            {QStringLiteral("connect"), RuntimeCommand::connect},
            {QStringLiteral("disconnect"), RuntimeCommand::disconnect},
            {QStringLiteral("setPreferences"), RuntimeCommand::setPreferences},
            {QStringLiteral("connectionStatus"), RuntimeCommand::connectionStatus},
        };
        co_return co_await session.run(commands.at(operation.mid(4)));
    }
    throw TextError(QStringLiteral("unknown operation ") + operation);
}

void answerEverything(ScriptedRuntimeClient &client, const Json &reply) {
    // Only defaults are set here, so answers queued afterwards still win for the next matching
    // calls, and these keys never hit the unscripted failure.
    for (const char *method : {"initialize", "status", "refreshAccess", "sync", "connect", "stop", "setPreferences",
                               "connectionStatus"})
        client.answerByDefault(QString::fromLatin1(method), reply);
    client.answerByDefault(QStringLiteral("setCaptureMode"), json(R"({"mode": "ignored"})"));
    // Void operations discard the value, so null is enough for them.
    client.answerByDefault(QStringLiteral("prepareForConnect"), nullptr);
    client.answerByDefault(QStringLiteral("listInstalledApps"), Json::array());
    client.answerByDefault(QStringLiteral("close"), nullptr);
}

} // namespace

class RuntimeSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandsSendTheirRequests_data();
    void commandsSendTheirRequests();
    void failedCommandChangesNothing_data();
    void failedCommandChangesNothing();
    void runNeedsTypedParametersForSome_data();
    void runNeedsTypedParametersForSome();
    void installedApplications_data();
    void installedApplications();
    void pollingFollowsThePhase();
    void roundTripTestsKeepPollingUntilMeasured();
    void pollCadenceBacksOff_data();
    void pollCadenceBacksOff();
    void thirdConsecutiveFailureIsReportedOnce();
    void commandInvalidatesPollUnderWay_data();
    void commandInvalidatesPollUnderWay();
    void pollsWaitForCommandsInFlight();
    void pollEventsDependOnVisibilityAndChange_data();
    void pollEventsDependOnVisibilityAndChange();
    void becomingVisibleReArmsAtOneSecond();
    void operationsFailAfterClose_data();
    void operationsFailAfterClose();
    void closeRunsOnceAndEndsTheStreamAfterTheRuntime();
    void closeFailureIsPassedOnAndStillEndsTheStream();
};

void RuntimeSessionTest::commandsSendTheirRequests_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("params"); // exact JSON text, "-" for none

    QTest::newRow("initialize") << "initialize" << "initialize"
                                << R"({"client_id":"brimlo-3f2a","platform":"windows","app_version":"1.4.0",)"
                                   R"("device_private_seed":"c2VlZC1ieXRlcw","runtime_cache_directory":"/home/user/.cache/brimlo/runtime",)"
                                   R"("ech_config":{"config_list":"AEX+DQ","expires_at":"2030-01-01T00:00:00Z"},)"
                                   R"("preferences":{"entry_node":"东京","host_slug":"hk-1","routing_mode":"global",)"
                                   R"("lan_sharing_enabled":true,"android_per_app_mode":"global","android_allowed_packages":[],)"
                                   R"("android_disallowed_packages":[]}})";
    // When absent, ech_config is sent as null while the preferences key is left out entirely; this
    // row pins both.
    QTest::newRow("initialize without ECH or preferences")
        << "initialize bare" << "initialize"
        << R"({"client_id":"brimlo-3f2a","platform":"windows","app_version":"1.4.0",)"
           R"("device_private_seed":"c2VlZC1ieXRlcw","runtime_cache_directory":"/home/user/.cache/brimlo/runtime",)"
           R"("ech_config":null})";
    QTest::newRow("status") << "status" << "status" << "{}";
    QTest::newRow("refreshAccess") << "refreshAccess" << "refreshAccess" << "{}";
    QTest::newRow("sync") << "sync" << "sync" << "{}";
    QTest::newRow("connect") << "connect" << "connect" << "{}";
    // disconnect reaches the client as the dedicated stop operation with no params, which "-"
    // marks.
    QTest::newRow("disconnect stops the tunnel") << "disconnect" << "stop" << "-";
    // smartPreferences sets only the entry node. The rest shows what the session fills in, such as
    // routing_mode "smart" and an empty host_slug.
    QTest::newRow("setPreferences") << "setPreferences" << "setPreferences"
                                    << R"({"entry_node":"edge-a","host_slug":"","routing_mode":"smart",)"
                                       R"("lan_sharing_enabled":false,"android_per_app_mode":"global",)"
                                       R"("android_allowed_packages":[],"android_disallowed_packages":[]})";
    QTest::newRow("connectionStatus polls") << "connectionStatus" << "connectionStatus" << "-";
    QTest::newRow("setCaptureMode tun") << "setCaptureMode tun" << "setCaptureMode" << R"({"mode":"tun"})";
    // The mode is sent in snake case: systemProxy becomes "system_proxy".
    QTest::newRow("setCaptureMode systemProxy") << "setCaptureMode systemProxy" << "setCaptureMode"
                                                << R"({"mode":"system_proxy"})";
    QTest::newRow("prepareForConnect") << "prepareForConnect" << "prepareForConnect" << "-";
    QTest::newRow("listInstalledApps") << "listInstalledApps" << "listInstalledApps" << "{}";
    QTest::newRow("run sync") << "run sync" << "sync" << "{}";
    QTest::newRow("run refreshAccess") << "run refreshAccess" << "refreshAccess" << "{}";
    QTest::newRow("run connect") << "run connect" << "connect" << "{}";
    QTest::newRow("run disconnect") << "run disconnect" << "stop" << "-";
    QTest::newRow("run status") << "run status" << "status" << "{}";
    QTest::newRow("run connectionStatus") << "run connectionStatus" << "connectionStatus" << "-";
}

void RuntimeSessionTest::commandsSendTheirRequests() {
    QFETCH(QString, operation);
    QFETCH(QString, method);
    QFETCH(QString, params);

    Rig rig;
    // A running reply under every key, so whichever method a row hits gets one answer.
    answerEverything(*rig.client, json(runningReply));
    const auto response = settledValue(invoke(rig.session, operation));

    // The clock never advances, so no poll runs, and the single call must be the operation's own
    // request.
    QCOMPARE(rig.client->calls.size(), std::size_t(1));
    const auto &call = rig.client->calls.front();
    QCOMPARE(call.method, method);
    // The params are compared as dumped text, so key order is part of the check. Json is
    // ordered_json, which keeps insertion order.
    QCOMPARE(call.params ? QString::fromStdString(call.params->dump()) : QStringLiteral("-"), params);
    if (response) {
        QCOMPARE(response->status.phase, ConnectionPhase::connected);
        QCOMPARE(response->status.activeConnections, qint64(3));
        // The response's status also becomes the session's last status.
        QCOMPARE(rig.session.lastStatus(), response->status);
    }
}

void RuntimeSessionTest::failedCommandChangesNothing_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("schemaBreach"); // else the runtime process exits
    QTest::addColumn<QString>("message");

    // The message names "flying", the state value from brokenReply.
    const QString unknownState = QStringLiteral("隧道运行时返回了未知连接状态: flying");
    const QString exited = RuntimeExitError(3).message();
    for (const auto &[operation, method] : std::vector<std::pair<QString, QString>>{
             {"initialize", "initialize"},
             {"status", "status"},
             {"refreshAccess", "refreshAccess"},
             {"sync", "sync"},
             {"connect", "connect"},
             {"disconnect", "stop"},
             {"setPreferences", "setPreferences"},
             {"connectionStatus", "connectionStatus"}})
        QTest::addRow("%s breaks the schema", qPrintable(operation)) << operation << method << true << unknownState;
    // Operations whose client call fails with the process exit error, including void ones that
    // have no reply to parse.
    for (const auto &[operation, method] : std::vector<std::pair<QString, QString>>{
             {"sync", "sync"},
             {"disconnect", "stop"},
             {"setCaptureMode tun", "setCaptureMode"},
             {"prepareForConnect", "prepareForConnect"}})
        QTest::addRow("%s meets a dead runtime", qPrintable(operation)) << operation << method << false << exited;
}

void RuntimeSessionTest::failedCommandChangesNothing() {
    QFETCH(QString, operation);
    QFETCH(QString, method);
    QFETCH(bool, schemaBreach);
    QFETCH(QString, message);

    Rig rig;
    installClient(rig);
    answerEverything(*rig.client, json(runningReply));
    // Queued ahead of the running default, so only connect gets the round-trip-pending reply.
    rig.client->answer(QStringLiteral("connect"), json(rttPendingReply));
    settledValue(rig.session.connect()); // disconnected, round-trip tests pending: polling at 80 ms
    settledValue(rig.session.status());  // connected, rttPending kept
    const ConnectionStatus before = rig.session.lastStatus();
    QCOMPARE(before.phase, ConnectionPhase::connected);

    // Scripted only for the method under test; a queued answer beats the running default.
    if (schemaBreach)
        rig.client->answer(method, json(brokenReply));
    else
        rig.client->fail(method, RuntimeExitError(3));
    const auto failure = failureOf(invoke(rig.session, operation));
    if (schemaBreach)
        QCOMPARE(messageIf<SchemaError>(failure), message);
    else
        QCOMPARE(messageIf<RuntimeExitError>(failure), message);

    // The failure must leave last status, rttPending and polling exactly as connect and status set
    // them.
    QCOMPARE(rig.session.lastStatus(), before);
    QVERIFY(rig.session.rttPending());
    QVERIFY(rig.session.isPolling());
    // The guard let go of the command: the next poll comes on time.
    const auto pollsBefore = rig.pollTimes().size();
    // 80 ms is the pending round-trip cadence armed by connect, so exactly one more poll must fall
    // due.
    rig.clock.advance(80);
    QCOMPARE(rig.pollTimes().size(), pollsBefore + 1);
}

void RuntimeSessionTest::runNeedsTypedParametersForSome_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("initialize") << "run initialize";
    QTest::newRow("setPreferences") << "run setPreferences";
}

void RuntimeSessionTest::runNeedsTypedParametersForSome() {
    QFETCH(QString, operation);
    Rig rig;
    answerEverything(*rig.client, json(runningReply));
    // Both commands need typed parameters and fail before any request, so the client sees no call.
    QCOMPARE(messageIf<StateError>(failureOf(invoke(rig.session, operation))), QStringLiteral("该运行时命令需要类型化参数"));
    QVERIFY(rig.client->calls.empty());
}

void RuntimeSessionTest::installedApplications_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<QString>("message");

    // Reply order is kept, not sorted by package name.
    QTest::newRow("in reply order") << R"([{"package_name": "org.zeta", "name": "Zeta"},
                                           {"package_name": "com.alpha", "name": "Alpha", "is_system": true}])"
                                    << QStringList{"org.zeta", "com.alpha"} << "";
    QTest::newRow("none") << "[]" << QStringList{} << "";
    QTest::newRow("not a list") << R"({"package_name": "org.zeta", "name": "Zeta"})" << QStringList{}
                                << "installed applications 必须是数组";
    QTest::newRow("element not an object") << R"([{"package_name": "org.zeta", "name": "Zeta"}, "com.alpha"])"
                                           << QStringList{} << "installed applications[1] 必须是对象";
    // One element missing name fails the whole list, so no packages come back.
    QTest::newRow("element breaks its schema") << R"([{"package_name": "org.zeta"}])" << QStringList{}
                                               << "installed application 缺少 name";
}

void RuntimeSessionTest::installedApplications() {
    QFETCH(QString, reply);
    QFETCH(QStringList, packages);
    QFETCH(QString, message);

    Rig rig;
    rig.client->answer(QStringLiteral("listInstalledApps"), json(reply));
    // watch rather than settledValue, so the failure rows read the error and the success rows read
    // the value from the same outcome.
    const auto outcome = watch(rig.session.listInstalledApps());
    QVERIFY(outcome->finished);
    QCOMPARE(outcome->error ? messageIf<SchemaError>(outcome->error) : QString(), message);
    QStringList names;
    for (const auto &application : outcome->value.value_or(QList<InstalledApplication>{}))
        names << application.packageName;
    QCOMPARE(names, packages);
}

void RuntimeSessionTest::pollingFollowsThePhase() {
    Rig rig;
    answerEverything(*rig.client, json(stoppedReply));
    settledValue(rig.session.setCaptureMode(CaptureMode::systemProxy));
    settledValue(rig.session.initialize(fullInitializeParams()));
    // 600000 ms is ten minutes; with nothing armed, no poll and no pending timer may appear.
    rig.clock.advance(600000);
    QVERIFY(rig.pollTimes().empty());
    QVERIFY(!rig.session.isPolling());
    QCOMPARE(rig.clock.pendingTimers(), 0);

    rig.client->answer(QStringLiteral("connect"), json(runningReply));
    settledValue(rig.session.connect());
    QVERIFY(rig.session.isPolling());
    // Connected and visible polls after 1000 ms, so the poll lands at 600000 + 1000 = 601000.
    rig.clock.advance(1000);
    QCOMPARE(rig.pollTimes(), std::vector<qint64>{601000});
    // That poll saw the tunnel gone: reported, and polling ends.
    QCOMPARE(rig.eventLog(), QStringList{"trafficSample"});
    QCOMPARE(rig.session.lastStatus().phase, ConnectionPhase::disconnected);
    // Another ten minutes still shows only that one poll.
    rig.clock.advance(600000);
    QCOMPARE(rig.pollTimes().size(), std::size_t(1));
    QVERIFY(!rig.session.isPolling());
}

void RuntimeSessionTest::roundTripTestsKeepPollingUntilMeasured() {
    Rig rig;
    answerEverything(*rig.client, json(stoppedReply));
    // Only initialize gets the pending reply; every other call falls back to the stopped default.
    rig.client->answer(QStringLiteral("initialize"), json(rttPendingReply));
    settledValue(rig.session.initialize(fullInitializeParams()));
    QVERIFY(rig.session.rttPending());

    // The first reply has no bootstrap, so the flag stays set and the next poll comes 80 ms later,
    // at 160. The second reply has every node tested, which clears the flag; with the tunnel
    // stopped, polling ends.
    rig.client->answer(QStringLiteral("connectionStatus"), json(stoppedReply));
    rig.client->answer(QStringLiteral("connectionStatus"), json(rttMeasuredReply));
    rig.clock.advance(60000);
    QCOMPARE(rig.pollTimes(), (std::vector<qint64>{80, 160}));
    QCOMPARE(rig.eventLog(), (QStringList{"trafficSample", "status"}));
    QVERIFY(!rig.session.rttPending());
    QVERIFY(!rig.session.isPolling());
}

void RuntimeSessionTest::pollCadenceBacksOff_data() {
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("steadyReply");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QList<qint64>>("gaps"); // between the command and each poll, then between polls

    // Pending tests start at 80 ms and the gap doubles after each failure. Five failures give
    // polls after 80, 160, 320, 640 and 1280. The sixth poll comes 2560 later and succeeds, and
    // then the gap drops back to 80.
    QTest::newRow("round-trip tests pending") << true << rttPendingReply << 5
                                              << QList<qint64>{80, 160, 320, 640, 1280, 2560, 80, 80};
    // Visible and connected starts at 1000 ms and doubles up to 30000. After the fifth failure the
    // wait would be 32000 and is held at 30000. Success brings back 1000.
    QTest::newRow("visible and connected") << true << runningReply << 6
                                           << QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 1000, 1000};
    // Hidden starts at 5000. After the third failure the wait would be 40000 and is capped at
    // 30000. Success returns to 5000.
    QTest::newRow("hidden and connected") << false << runningReply << 5
                                          << QList<qint64>{5000, 10000, 20000, 30000, 30000, 30000, 5000};
    // Being hidden does not slow the round-trip cadence, which still starts at 80 ms.
    QTest::newRow("hidden with round-trip tests pending") << false << rttPendingReply << 2
                                                          << QList<qint64>{80, 160, 320, 80};
}

void RuntimeSessionTest::pollCadenceBacksOff() {
    QFETCH(bool, visible);
    QFETCH(QString, steadyReply);
    QFETCH(int, failures);
    QFETCH(QList<qint64>, gaps);

    Rig rig;
    installClient(rig);
    rig.session.setVisible(visible);
    answerEverything(*rig.client, json(steadyReply));
    // Failures queue in front of the steady default, so the first polls fail in turn and every
    // later one succeeds.
    for (int failure = 1; failure <= failures; ++failure)
        rig.client->fail(QStringLiteral("connectionStatus"), TextError(QStringLiteral("第 %1 次失败").arg(failure)));
    // sync starts the cadence at clock 0, so each expected poll time is the running sum of the
    // gaps.
    settledValue(rig.session.sync());

    rig.clock.advance(std::accumulate(gaps.begin(), gaps.end(), qint64(0)));
    std::vector<qint64> expected;
    qint64 at = 0;
    for (qint64 gap : gaps)
        expected.push_back(at += gap);
    QCOMPARE(rig.pollTimes(), expected);
}

void RuntimeSessionTest::thirdConsecutiveFailureIsReportedOnce() {
    Rig rig;
    answerEverything(*rig.client, json(runningReply));
    settledValue(rig.session.connect());

    const QString poll = QStringLiteral("connectionStatus");
    rig.client->fail(poll, TextError(QStringLiteral("一")));
    rig.client->fail(poll, TextError(QStringLiteral("二")));
    // The third poll, at 7000, hangs. The session gives up on it 30000 ms later, at 37000, which
    // counts as the third failure in a row. The next poll comes 8000 later, at 45000.
    Completion<Json> hung = rig.client->hold(poll);
    rig.client->fail(poll, TextError(QStringLiteral("四")));
    rig.client->fail(poll, TextError(QStringLiteral("五")));
    rig.client->answer(poll, json(laterRunningReply));
    rig.client->fail(poll, TextError(QStringLiteral("七")));
    rig.client->fail(poll, TextError(QStringLiteral("八")));
    rig.client->fail(poll, TextError(QStringLiteral("九")));

    // Polls at 1, 3, 7 (gives up at 37), 45, 61, 91 (success), 92, 94, 98 seconds.
    rig.clock.advance(37000);
    // Only the third consecutive failure becomes an error event; the fourth and fifth, at 45000
    // and 61000, add none.
    QCOMPARE(rig.eventLog(), QStringList{"error:隧道运行时状态响应超时"});
    hung.complete(json(stoppedReply)); // too late: dropped
    QCOMPARE(rig.session.lastStatus().phase, ConnectionPhase::connected);

    rig.clock.advance(100000 - 37000);
    QCOMPARE(rig.pollTimes(), (std::vector<qint64>{1000, 3000, 7000, 45000, 61000, 91000, 92000, 94000, 98000}));
    // The success at 91000 resets the count. 七 and 八 pass silently, and 九, the third of the new
    // run, is reported.
    QCOMPARE(rig.eventLog(), (QStringList{"error:隧道运行时状态响应超时", "trafficSample", "error:九"}));
    // The sample event carries laterRunningReply, the poll that succeeded.
    QCOMPARE(rig.events[1].response->status.activeConnections, qint64(4));
}

void RuntimeSessionTest::commandInvalidatesPollUnderWay_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("pollSucceeds");
    QTest::addColumn<QStringList>("events");

    // After sync, the held poll's late reply or failure is dropped. After status, the late outcome
    // is still reported.
    QTest::newRow("counted command drops the reply") << "sync" << true << QStringList{};
    QTest::newRow("counted command drops the failure") << "sync" << false << QStringList{};
    QTest::newRow("status leaves the reply") << "status" << true << QStringList{"trafficSample"};
    QTest::newRow("status leaves the failure") << "status" << false << QStringList{"error:断开"};
}

void RuntimeSessionTest::commandInvalidatesPollUnderWay() {
    QFETCH(QString, command);
    QFETCH(bool, pollSucceeds);
    QFETCH(QStringList, events);

    Rig rig;
    answerEverything(*rig.client, json(runningReply));
    rig.client->answer(QStringLiteral("sync"), json(laterRunningReply));
    rig.client->answer(QStringLiteral("status"), json(laterRunningReply));
    settledValue(rig.session.connect());
    const QString poll = QStringLiteral("connectionStatus");
    rig.client->fail(poll, TextError(QStringLiteral("一")));
    rig.client->fail(poll, TextError(QStringLiteral("二")));
    Completion<Json> waiting = rig.client->hold(poll);
    // Failures at 1000 and 3000 push the third poll to 7000, where it waits on the held answer.
    rig.clock.advance(7000); // the third poll is now waiting for its reply
    QCOMPARE(rig.pollTimes().size(), std::size_t(3));

    settledValue(invoke(rig.session, command));
    // Both commands apply laterRunningReply, so the status shows 4 connections before the poll
    // settles.
    QCOMPARE(rig.session.lastStatus().activeConnections, qint64(4));
    if (pollSucceeds)
        waiting.complete(json(stoppedReply));
    else
        waiting.fail(TextError(QStringLiteral("断开")));

    QCOMPARE(rig.eventLog(), events);
    // Only status followed by a successful stopped poll changes the phase; in every other row the
    // command's connected status stands.
    const auto expectedPhase = command == u"status" && pollSucceeds ? ConnectionPhase::disconnected : ConnectionPhase::connected;
    QCOMPARE(rig.session.lastStatus().phase, expectedPhase);
}

void RuntimeSessionTest::pollsWaitForCommandsInFlight() {
    Rig rig;
    answerEverything(*rig.client, json(runningReply));
    settledValue(rig.session.connect());
    // The held sync starts at 500, before the first poll falls due at 1000.
    rig.clock.advance(500);
    Completion<Json> syncReply = rig.client->hold(QStringLiteral("sync"));
    auto sync = rig.session.sync();

    // The clock reaches 10300, past many 1000 ms intervals, yet no poll runs while sync is
    // pending.
    rig.clock.advance(9800);
    QVERIFY(rig.pollTimes().empty());
    syncReply.complete(json(laterRunningReply));
    QCOMPARE(settledValue(std::move(sync)).status.activeConnections, qint64(4));
    // The next poll comes one interval after the command ended.
    rig.clock.advance(1000);
    // sync ended at 10300, so the poll comes at 10300 + 1000 = 11300.
    QCOMPARE(rig.pollTimes(), std::vector<qint64>{11300});
}

void RuntimeSessionTest::pollEventsDependOnVisibilityAndChange_data() {
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("pollReply");
    QTest::addColumn<QStringList>("events");

    // When visible, any new sample is an event. When hidden, only a changed phase or last error
    // gives a trafficSample, and a bootstrap gives a status event.
    QTest::newRow("visible, new sample") << true << laterRunningReply << QStringList{"trafficSample"};
    QTest::newRow("hidden, new sample") << false << laterRunningReply << QStringList{};
    QTest::newRow("hidden, phase changed")
        << false << R"({"connection": {"state": "stopping", "last_error": ""}})" << QStringList{"trafficSample"};
    QTest::newRow("hidden, last error changed")
        << false << R"({"connection": {"state": "running", "last_error": "握手失败"}})" << QStringList{"trafficSample"};
    QTest::newRow("hidden, bootstrap") << false << runningWithBootstrapReply << QStringList{"status"};
}

void RuntimeSessionTest::pollEventsDependOnVisibilityAndChange() {
    QFETCH(bool, visible);
    QFETCH(QString, pollReply);
    QFETCH(QStringList, events);

    Rig rig;
    // installClient is needed so the session rates the bootstrap in the last row.
    installClient(rig);
    rig.session.setVisible(visible);
    answerEverything(*rig.client, json(runningReply));
    rig.client->answer(QStringLiteral("connectionStatus"), json(pollReply));
    settledValue(rig.session.connect());
    // The first poll after connect comes after 1000 ms when visible and after 5000 ms when hidden.
    rig.clock.advance(visible ? 1000 : 5000);

    QCOMPARE(rig.pollTimes().size(), std::size_t(1));
    QCOMPARE(rig.eventLog(), events);
    // An event carries the reply that became the last status.
    if (!rig.events.empty())
        QCOMPARE(rig.events.front().response->status, rig.session.lastStatus());
}

void RuntimeSessionTest::becomingVisibleReArmsAtOneSecond() {
    Rig rig;
    rig.session.setVisible(false);
    answerEverything(*rig.client, json(runningReply));
    settledValue(rig.session.connect());

    rig.clock.advance(2000);
    // Becoming visible replaces the hidden timer, which was due at 5000, with one due 1000 ms
    // later. Polls therefore come at 3000 and then 4000.
    rig.session.setVisible(true);
    rig.clock.advance(2000);
    QCOMPARE(rig.pollTimes(), (std::vector<qint64>{3000, 4000}));
    // Visible polls report each sample even though the reply never changes.
    QCOMPARE(rig.eventLog(), (QStringList{"trafficSample", "trafficSample"}));

    // Hidden again, the next poll is due 5000 ms after 4000, at 9000. It is not there at 8999 and
    // is there at 9000, and an unchanged sample while hidden adds no event.
    rig.session.setVisible(false);
    rig.clock.advance(4999);
    QCOMPARE(rig.pollTimes().size(), std::size_t(2));
    rig.clock.advance(1);
    QCOMPARE(rig.pollTimes().size(), std::size_t(3));
    QCOMPARE(rig.events.size(), std::size_t(2));
}

void RuntimeSessionTest::operationsFailAfterClose_data() {
    QTest::addColumn<QString>("operation");
    for (const char *operation : {"initialize", "status", "refreshAccess", "sync", "connect", "disconnect",
                                  "setPreferences", "connectionStatus", "setCaptureMode tun", "prepareForConnect",
                                  "listInstalledApps", "run sync", "setVisible"})
        QTest::newRow(operation) << QString::fromLatin1(operation);
}

void RuntimeSessionTest::operationsFailAfterClose() {
    QFETCH(QString, operation);
    Rig rig;
    answerEverything(*rig.client, json(runningReply));
    // Close first; the call count taken afterwards shows that no later operation reaches the
    // client.
    settledValue(rig.session.close());
    const auto callsBefore = rig.client->calls.size();

    QString message;
    // setVisible is synchronous, so its StateError is caught directly rather than read from a
    // task.
    if (operation == u"setVisible") {
        try {
            rig.session.setVisible(false);
        } catch (const StateError &error) {
            message = error.message();
        }
    } else {
        message = messageIf<StateError>(failureOf(invoke(rig.session, operation)));
    }
    QCOMPARE(message, closedText);
    QCOMPARE(rig.client->calls.size(), callsBefore);
    // needsInitialize still asks the client after close.
    rig.client->initializeNeeded = true;
    QVERIFY(rig.session.needsInitialize());
}

void RuntimeSessionTest::closeRunsOnceAndEndsTheStreamAfterTheRuntime() {
    Rig rig;
    answerEverything(*rig.client, json(runningReply));
    settledValue(rig.session.connect());
    QVERIFY(rig.session.isPolling());
    // Holding close keeps the runtime's shutdown open, so the state between the start and end of
    // close can be inspected.
    Completion<Json> runtimeStopped = rig.client->hold(QStringLiteral("close"));

    auto first = rig.session.close();
    auto second = rig.session.close();
    // Before the runtime answers, the session already counts as closed and has stopped polling and
    // its timers, but its event stream is still open.
    QVERIFY(rig.session.isClosed());
    QVERIFY(!rig.session.isPolling());
    QCOMPARE(rig.clock.pendingTimers(), 0);
    QVERIFY(!rig.session.events().isClosed());
    QCOMPARE(rig.streamClosings, 0);

    runtimeStopped.complete(nullptr);
    settledValue(std::move(first));
    settledValue(std::move(second));
    // A third close after completion also succeeds, and the client still sees one close call.
    settledValue(rig.session.close());
    QCOMPARE(rig.client->callsTo(QStringLiteral("close")).size(), std::size_t(1));
    QVERIFY(rig.session.events().isClosed());
    QCOMPARE(rig.streamClosings, 1);
    // A minute later nothing has polled and no event was ever collected.
    rig.clock.advance(60000);
    QVERIFY(rig.pollTimes().empty());
    QVERIFY(rig.events.empty());
}

void RuntimeSessionTest::closeFailureIsPassedOnAndStillEndsTheStream() {
    Rig rig;
    // A failing close still ends things: the second close returns the same failure without calling
    // the client again, and the stream closes once.
    rig.client->fail(QStringLiteral("close"), TimeoutError(QStringLiteral("隧道运行时停止超时")));
    QCOMPARE(messageIf<TimeoutError>(failureOf(rig.session.close())), QStringLiteral("隧道运行时停止超时"));
    QCOMPARE(messageIf<TimeoutError>(failureOf(rig.session.close())), QStringLiteral("隧道运行时停止超时"));
    QCOMPARE(rig.client->callsTo(QStringLiteral("close")).size(), std::size_t(1));
    QCOMPARE(rig.streamClosings, 1);
}

QTEST_GUILESS_MAIN(RuntimeSessionTest)
#include "tst_runtime_session.moc"
