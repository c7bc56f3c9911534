// brimlo-runtime --runtime over its standard streams: the order of commands, replies that the
// client's parsers accept, the tunnel's states, round-trip tests and the program's exit.

#include "runtime_peer.h"

#include "copy/error_classification.h"
#include "protocol/json_text.h"

#include <QTcpServer>
#include <QTest>

using namespace brimlo;
using namespace brimlo::native_test;

// Runs the runtime in --runtime mode and exchanges one JSON request per line with it over standard
// input and output, through RuntimeUnderTest's peer. call returns a request's reply, while send
// returns only the id, and reply later fetches the reply for that id; together they let tests keep
// several requests in flight. sendRaw writes text that need not be a well-formed request. Replies
// are checked with the client's own parsers through BRIMLO_CHECKED_REPLY and checkReply, and
// errors through errorCode, errorText and errorStage. The listed commands are refused until
// initialize, while setCaptureMode is accepted before it.
class NativeRuntimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesCommandsBeforeInitialize_data();
    void refusesCommandsBeforeInitialize();
    void setCaptureModeBeforeInitialize_data();
    void setCaptureModeBeforeInitialize();
    void initializeHandsBackAUsableBootstrap();
    void connectAndStopMoveTheTunnelThroughItsStates();
    void answersWhileAConnectIsStarting();
    void badRequestsAreRefusedAndTheStreamGoesOn();
    void requestLinesAreLimitedTo4MiB_data();
    void requestLinesAreLimitedTo4MiB();
    void setPreferencesEchoesWhatItAccepted_data();
    void setPreferencesEchoesWhatItAccepted();
    void roundTripTimesArriveInStatusPolls();
    void listInstalledAppsIsEmptyOnDesktop();
    void exitsWhenStandardInputCloses();
    void requestsBeyondTheInFlightBoundAreRefusedAtOnce();
};

// One row per command that must be refused before initialize. setCaptureMode is left out because
// it is allowed then.
void NativeRuntimeTest::refusesCommandsBeforeInitialize_data() {
    QTest::addColumn<QString>("method");
    for (const char *method : {"status", "connectionStatus", "sync", "refreshAccess", "connect", "stop",
                               "setPreferences", "listInstalledApps"})
        QTest::newRow(method) << QString::fromLatin1(method);
}

void NativeRuntimeTest::refusesCommandsBeforeInitialize() {
    QFETCH(QString, method);
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    const Json reply = runtime.peer.call(method.toStdString());
    QCOMPARE(errorText(reply), QStringLiteral("尚未初始化"));
    QVERIFY(!reply.contains("result"));
    // The client files this under its environment issue ("设备环境不兼容").
    QCOMPARE(classifyErrorCode(errorCode(reply)), ClientErrorCategory::environment);
    // The refusal also carries a stage.
    QVERIFY(!errorStage(reply).isEmpty());
}

void NativeRuntimeTest::setCaptureModeBeforeInitialize_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("accepted");
    // tun and system_proxy are accepted. Another mode, such as auto, gets invalid_capture_mode.
    QTest::newRow("tun") << QStringLiteral("tun") << true;
    QTest::newRow("system proxy") << QStringLiteral("system_proxy") << true;
    QTest::newRow("unknown mode") << QStringLiteral("auto") << false;
}

void NativeRuntimeTest::setCaptureModeBeforeInitialize() {
    QFETCH(QString, mode);
    QFETCH(bool, accepted);
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    Json params = Json::object();
    params["mode"] = mode.toStdString();
    const Json reply = runtime.peer.call("setCaptureMode", params);
    // A result appears exactly when the row expects the mode to be accepted.
    QCOMPARE(reply.contains("result"), accepted);
    if (!accepted)
        QCOMPARE(errorCode(reply), QStringLiteral("invalid_capture_mode"));
}

// Checks that the first initialize reply passes the client's checker and carries the status,
// update, access, configuration, preferences and ECH data the client uses.
void NativeRuntimeTest::initializeHandsBackAUsableBootstrap() {
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    const Json reply = runtime.peer.call("initialize", initializeParams());
    QVERIFY2(reply.contains("result"), reply.dump().c_str());
    BRIMLO_CHECKED_REPLY(checked, reply.at("result"));

    QCOMPARE(checked.response.status.phase, ConnectionPhase::disconnected);
    // Status values are sampled: used memory above zero, and a sample time.
    QVERIFY(checked.response.status.memoryUsedBytes > 0);
    QVERIFY(checked.response.status.sampledAt.has_value());
    QVERIFY(checked.update);
    QCOMPARE(checked.update->level, ClientUpdateLevel::current);
    QCOMPARE(checked.access->phase, ClientAccessPhase::ready);
    QVERIFY(!checked.configuration->entryNodes().isEmpty());
    // The active entry node must be one of the nodes listed by name.
    QVERIFY(checked.configuration->entryNodesByName().contains(checked.configuration->activeEntryNode()));
    QVERIFY(checked.configuration->traffic().resetsAt.has_value());
    // A fresh install has no stored preferences: the runtime picks an online landing host.
    QVERIFY(checked.response.preferences);
    const auto host = checked.configuration->hostsBySlug().value(checked.response.preferences->hostSlug);
    QVERIFY(host.online);
    QVERIFY(checked.echConfig);

    // The configuration handed back at the next initialize is kept, not replaced.
    Json again = initializeParams();
    // The ECH configuration from the first reply is passed back under ech_config.
    again["ech_config"] = echConfigToJson(*checked.echConfig);
    const Json second = runtime.peer.call("initialize", again);
    BRIMLO_CHECKED_REPLY(secondChecked, second.at("result"));
    // The second reply must carry the very same ECH configuration.
    QCOMPARE(*secondChecked.echConfig, *checked.echConfig);
    QVERIFY(runtime.peer.strayLines().isEmpty());
}

// Runs connect, connectionStatus, stop and disconnect in order, checking the phase in each parsed
// reply.
void NativeRuntimeTest::connectAndStopMoveTheTunnelThroughItsStates() {
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));

    const Json connected = runtime.peer.call("connect");
    QVERIFY2(connected.contains("result"), connected.dump().c_str());
    BRIMLO_CHECKED_REPLY(connectReply, connected.at("result"));
    QCOMPARE(connectReply.response.status.phase, ConnectionPhase::connected);
    // A connect reply includes the traffic history.
    QVERIFY(connectReply.response.trafficHistory.has_value());

    const Json polled = runtime.peer.call("connectionStatus");
    BRIMLO_CHECKED_REPLY(pollReply, polled.at("result"));
    QCOMPARE(pollReply.response.status.phase, ConnectionPhase::connected);
    QVERIFY(pollReply.response.status.memoryUsedBytes > 0);
    // Both replies must carry sampledAt for this comparison. The poll's sample may not be earlier
    // than connect's.
    QVERIFY(*pollReply.response.status.sampledAt >= *connectReply.response.status.sampledAt);

    const Json stopped = runtime.peer.call("stop");
    BRIMLO_CHECKED_REPLY(stopReply, stopped.at("result"));
    QCOMPARE(stopReply.response.status.phase, ConnectionPhase::disconnected);
    // Stopping resets the uptime to zero.
    QCOMPARE(stopReply.response.status.uptimeSeconds, 0);

    // Stopping a stopped tunnel is not an error; "disconnect" is the same command.
    const Json again = runtime.peer.call("disconnect");
    BRIMLO_CHECKED_REPLY(againReply, again.at("result"));
    QCOMPARE(againReply.response.status.phase, ConnectionPhase::disconnected);
}

void NativeRuntimeTest::answersWhileAConnectIsStarting() {
    Json profile = Json::object();
    // start_ms and stop_ms make the tunnel take 1500 ms to come up and 1500 ms to go down, which
    // leaves time to poll in between.
    profile["tunnel"] = {{"start_ms", 1500}, {"stop_ms", 1500}};
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));

    // connect is only sent, not awaited, so the poll that follows runs while it is in progress.
    const qint64 connectId = runtime.peer.send("connect");
    const Json during = runtime.peer.call("connectionStatus");
    BRIMLO_CHECKED_REPLY(duringReply, during.at("result"));
    QCOMPARE(duringReply.response.status.phase, ConnectionPhase::connecting);
    const Json connected = runtime.peer.reply(connectId);
    BRIMLO_CHECKED_REPLY(connectReply, connected.at("result"));
    QCOMPARE(connectReply.response.status.phase, ConnectionPhase::connected);
    // The later request was answered first: replies follow completion, not arrival.
    QCOMPARE(runtime.peer.arrivalOrder().back(), connectId);

    // Same pattern for stop: the poll sees disconnecting before stop's reply arrives.
    const qint64 stopId = runtime.peer.send("stop");
    const Json stopping = runtime.peer.call("connectionStatus");
    BRIMLO_CHECKED_REPLY(stoppingReply, stopping.at("result"));
    QCOMPARE(stoppingReply.response.status.phase, ConnectionPhase::disconnecting);
    BRIMLO_CHECKED_REPLY(stopReply, runtime.peer.reply(stopId).at("result"));
    QCOMPARE(stopReply.response.status.phase, ConnectionPhase::disconnected);
}

void NativeRuntimeTest::badRequestsAreRefusedAndTheStreamGoesOn() {
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    // Without a usable id there is nothing to answer; the runtime keeps serving.
    runtime.peer.sendRaw("not json");
    // A valid request followed by a 0xff byte makes the line invalid UTF-8, so id 7 gets no reply,
    // as checked at the end.
    runtime.peer.sendRaw(QByteArray("{\"id\":7,\"method\":\"status\",\"params\":{}}\xff"));
    runtime.peer.sendRaw("{\"id\":0,\"method\":\"status\",\"params\":{}}");

    // An unknown method still has an id, so it is answered with invalid_method.
    const Json unknown = runtime.peer.call("teleport");
    QCOMPARE(errorCode(unknown), QStringLiteral("invalid_method"));
    QCOMPARE(classifyErrorCode(errorCode(unknown)), ClientErrorCategory::service);

    // params must be an object. An array gets invalid_request.
    runtime.peer.sendRaw("{\"id\":50,\"method\":\"setCaptureMode\",\"params\":[\"tun\"]}");
    const Json arrayParams = runtime.peer.reply(50);
    QCOMPARE(errorCode(arrayParams), QStringLiteral("invalid_request"));

    // An extra top-level member makes the request invalid, even with correct params.
    runtime.peer.sendRaw("{\"id\":51,\"method\":\"setCaptureMode\",\"params\":{\"mode\":\"tun\"},\"extra\":1}");
    QCOMPARE(errorCode(runtime.peer.reply(51)), QStringLiteral("invalid_request"));

    // Empty params for initialize give invalid_params. A correct initialize afterwards must still
    // succeed, which shows the bad lines above did not break the stream.
    const Json missingParams = runtime.peer.call("initialize", Json::object());
    QCOMPARE(errorCode(missingParams), QStringLiteral("invalid_params"));
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
    QVERIFY(!runtime.peer.hasReply(7));
    QVERIFY(runtime.peer.strayLines().isEmpty());
}

void NativeRuntimeTest::requestLinesAreLimitedTo4MiB_data() {
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<bool>("answered");
    // 4194304 bytes is exactly 4 MiB. The next row is one byte over.
    QTest::newRow("exactly 4 MiB") << 4194304 << true;
    QTest::newRow("one byte more") << 4194305 << false;
}

void NativeRuntimeTest::requestLinesAreLimitedTo4MiB() {
    QFETCH(int, lineBytes);
    QFETCH(bool, answered);
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    // head is 47 bytes and tail is 3, so the exact row pads with 4194254 'x' bytes to make head,
    // padding and tail total 4194304.
    const QByteArray head = R"({"id":9,"method":"status","params":{"padding":")";
    const QByteArray tail = R"("}})";
    runtime.peer.sendRaw(head + QByteArray(lineBytes - head.size() - tail.size(), 'x') + tail);
    // The next request is answered either way; the long one only when it fits.
    QVERIFY(runtime.peer.call("setCaptureMode", {{"mode", "tun"}}).contains("result"));
    QCOMPARE(runtime.peer.hasReply(9), answered);
}

void NativeRuntimeTest::setPreferencesEchoesWhatItAccepted_data() {
    QTest::addColumn<QByteArray>("preferences");
    QTest::addColumn<QString>("expectedCode"); // empty: accepted
    // Accepted rows rely on the default profile listing hk-01, jp-01 and the entry node named
    // here. The disallowed list is unsorted and repeats b.app.
    QTest::newRow("global blacklist, packages sorted and merged")
        << QByteArray(R"({"entry_node":"广州 移动 B","host_slug":"hk-01","routing_mode":"global",)"
                      R"("lan_sharing_enabled":true,"android_per_app_mode":"blacklist",)"
                      R"("android_allowed_packages":[],"android_disallowed_packages":["b.app","a.app","b.app"]})")
        << QString();
    QTest::newRow("automatic entry node")
        << QByteArray(R"({"entry_node":"","host_slug":"jp-01","routing_mode":"smart","lan_sharing_enabled":false,)"
                      R"("android_per_app_mode":"global","android_allowed_packages":[],"android_disallowed_packages":[]})")
        << QString();
    // host_slug is absent.
    QTest::newRow("member missing")
        << QByteArray(R"({"entry_node":"","routing_mode":"smart","lan_sharing_enabled":false,)"
                      R"("android_per_app_mode":"global","android_allowed_packages":[],"android_disallowed_packages":[]})")
        << QStringLiteral("invalid_preferences");
    // Whitelist mode with an empty allowed list is refused.
    QTest::newRow("whitelist without packages")
        << QByteArray(R"({"entry_node":"","host_slug":"jp-01","routing_mode":"global","lan_sharing_enabled":false,)"
                      R"("android_per_app_mode":"whitelist","android_allowed_packages":[],"android_disallowed_packages":[]})")
        << QStringLiteral("invalid_preferences");
    QTest::newRow("unknown landing host")
        << QByteArray(R"({"entry_node":"","host_slug":"mars-01","routing_mode":"smart","lan_sharing_enabled":false,)"
                      R"("android_per_app_mode":"global","android_allowed_packages":[],"android_disallowed_packages":[]})")
        << QStringLiteral("route_host_unknown");
    QTest::newRow("unknown entry node")
        << QByteArray(R"({"entry_node":"火星","host_slug":"hk-01","routing_mode":"smart","lan_sharing_enabled":false,)"
                      R"("android_per_app_mode":"global","android_allowed_packages":[],"android_disallowed_packages":[]})")
        << QStringLiteral("route_entry_node_unknown");
}

void NativeRuntimeTest::setPreferencesEchoesWhatItAccepted() {
    QFETCH(QByteArray, preferences);
    QFETCH(QString, expectedCode);
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));

    const Json sent = Json::parse(preferences.toStdString());
    const Json reply = runtime.peer.call("setPreferences", sent);
    // Refused rows check only the error code.
    if (!expectedCode.isEmpty()) {
        QCOMPARE(errorCode(reply), expectedCode);
        return;
    }
    QVERIFY2(reply.contains("result"), reply.dump().c_str());
    BRIMLO_CHECKED_REPLY(checked, reply.at("result"));
    QVERIFY(checked.response.preferences);
    // The echoed preferences must equal the client's parse of the object sent, including the
    // normalized package lists.
    QCOMPARE(*checked.response.preferences, parseClientPreferences(sent));
    // Written in the client's own canonical form.
    QCOMPARE(reply.at("result").at("preferences"), clientPreferencesToJson(parseClientPreferences(sent)));
    const QString chosenEntry = QString::fromStdString(sent.at("entry_node").get<std::string>());
    // An empty entry_node leaves the choice to the runtime, so the active node is checked only
    // when a node was named.
    if (!chosenEntry.isEmpty())
        QCOMPARE(checked.configuration->activeEntryNode(), chosenEntry);
}

void NativeRuntimeTest::roundTripTimesArriveInStatusPolls() {
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Its number is kept after the listener closes.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close(); // nothing listens there any more: its test must fail

    Json profile = Json::object();
    // Two entry nodes. The first has no address and must end up with a measured time. The second
    // points at the closed port.
    profile["entry_nodes"] = Json::array({
        {{"name", "本机"}},
        {{"name", "无人应答"}, {"address", "127.0.0.1:" + std::to_string(closedPort)}},
    });
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    const Json init = runtime.peer.call("initialize", initializeParams());
    QVERIFY(init.contains("result"));
    // Right after initialize, the bootstrap reports round-trip tests still pending.
    QVERIFY(rttTestsPending(init.at("result").at("bootstrap")));

    // Poll as the client does while tests are pending; keep the last bootstrap it would apply.
    std::optional<RuntimeConfiguration> latest;
    bool allTested = false;
    // Each retry polls connectionStatus. A reply that parses and has a configuration updates
    // latest, and the loop ends once rttPending is false.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const Json polled = runtime.peer.call("connectionStatus");
                                 const auto checked = checkReply(polled.value("result", Json()));
                                 if (checked && checked->configuration) {
                                     latest = checked->configuration;
                                     allTested = !checked->rttPending;
                                 }
                                 return allTested;
                             }()),
                             kReplyWaitMs);
    // latest holds a value here, because allTested becomes true only in the branch that sets
    // latest.
    const EdgeNode local = latest->entryNodesByName().value(QStringLiteral("本机"));
    const EdgeNode silent = latest->entryNodesByName().value(QStringLiteral("无人应答"));
    QVERIFY(local.tcpRttTested);
    QVERIFY(local.tcpRttMs.has_value());
    // The silent node is marked tested but has no time, which tells a failed test apart from one
    // not yet run.
    QVERIFY(silent.tcpRttTested);
    QVERIFY(!silent.tcpRttMs.has_value());
    // Automatic choice prefers the node that answered.
    QCOMPARE(latest->activeEntryNode(), QStringLiteral("本机"));
}

void NativeRuntimeTest::listInstalledAppsIsEmptyOnDesktop() {
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
    const Json reply = runtime.peer.call("listInstalledApps");
    QVERIFY(reply.contains("result"));
    // On desktop the reply parses to an empty list.
    QVERIFY(parseInstalledApplications(reply.at("result")).isEmpty());
}

void NativeRuntimeTest::exitsWhenStandardInputCloses() {
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start());
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
    // Closing the runtime's standard input must make it exit normally with code 0.
    runtime.process.closeWriteChannel();
    QVERIFY(runtime.process.waitForFinished(kReplyWaitMs));
    QCOMPARE(runtime.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.process.exitCode(), 0);
}

void NativeRuntimeTest::requestsBeyondTheInFlightBoundAreRefusedAtOnce() {
    Json profile = Json::object();
    // 600000 ms, ten minutes, keeps every status call outstanding for the rest of the test.
    profile["delays_ms"] = {{"status", 600000}};
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));

    // 64 commands may run at once; these all wait out their delay.
    for (int held = 0; held < 64; ++held)
        runtime.peer.send("status");
    // The 65th request is refused at once with stage dispatch, even though connectionStatus itself
    // has no delay.
    const Json refused = runtime.peer.call("connectionStatus");
    QCOMPARE(errorCode(refused), QStringLiteral("invalid_request"));
    QCOMPARE(errorStage(refused), QStringLiteral("dispatch"));
    QCOMPARE(errorText(refused), QStringLiteral("运行时未完成的请求过多"));
    QVERIFY(runtime.peer.strayLines().isEmpty());
}

QTEST_GUILESS_MAIN(NativeRuntimeTest)
#include "tst_native_runtime.moc"
