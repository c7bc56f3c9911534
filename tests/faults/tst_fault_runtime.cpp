// The runtime failing in every way it can, seen from the client: the call fails with the issue
// the user is shown for it, the client keeps working, and no runtime process is left behind.

#include "copy/operation_issues.h"
#include "issue_summary.h"
#include "protocol/protocol_limits.h"
#include "runtime/supervisor/runtime_client.h"
#include "runtime/supervisor/supervisor_limits.h"
#include "support/fake_clock.h"
#include "support/process_census.h"
#include "support/runtime_client_fixture.h"

#include <QTest>

#include <csignal>

using namespace brimlo;
using namespace brimlo::testing;
using json = nlohmann::ordered_json;

namespace {

// Adds the method name to a copy of the behaviour, because the parameter is taken by value. For
// example, rule("sync", {"do":"hang"}) gives {"do":"hang","method":"sync"}; ordered_json keeps
// insertion order, so "method" comes last.
json rule(const char *method, json behaviour) {
    behaviour["method"] = method;
    return behaviour;
}

json initializeParams() { return json::object(); }

template <typename T>
QString issueOf(const std::shared_ptr<Outcome<T>> &outcome, ClientIssueScope scope) {
    // Gives "none" when the outcome carries no error, otherwise the summary of the issue that the
    // error maps to in the given scope. This lets the data rows compare plain strings such as
    // "network/timeout".
    return outcome->error ? issueSummary(issueFromError(outcome->error, scope)) : QStringLiteral("none");
}

// The fake process that runs the script now (the last one that logged its id).
qint64 lastFakeProcess(const FakeRuntimeScript &script) {
    const QList<qint64> ids = loggedProcessIds(script.allEvents());
    // Gives 0 when no fake process has logged its id yet.
    return ids.isEmpty() ? 0 : ids.last();
}

} // namespace

// Each test slot runs once per row that its matching _data slot adds.
class FaultRuntimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedAtEachPhase_data();
    void killedAtEachPhase();
    void hung_data();
    void hung();
    void brokenReplyLines_data();
    void brokenReplyLines();
    void handshakePeers_data();
    void handshakePeers();

private:
    void closeAndCheckNothingLeft(RuntimeClient &client, FakeClock &clock, const FakeRuntimeScript &script);
};

// Closes the client, ending whatever runtime it still has (advancing the fake clock through
// any grace period), and checks that every fake process the test started has gone.
void FaultRuntimeTest::closeAndCheckNothingLeft(RuntimeClient &client, FakeClock &clock,
                                                const FakeRuntimeScript &script) {
    auto closing = track(client.close());
    // Runs at most 10 rounds of a 20 ms real wait. Each round moves the fake clock to its next
    // timer, so grace periods elapse without real time. The bound keeps a close that never
    // finishes from looping, and WAIT_FINISHED then reports it.
    for (int step = 0; step < 10 && !closing->finished; ++step) {
        QTest::qWait(20);
        if (const qint64 delay = clock.nextTimerDelay(); delay > 0)
            clock.advance(delay);
    }
    WAIT_FINISHED(closing);
    const QList<qint64> started = loggedProcessIds(script.allEvents());
    // Without at least one logged process, the survivors check below would pass vacuously.
    QVERIFY(!started.isEmpty());
    WAIT_FOR(survivors(started).isEmpty());
}

void FaultRuntimeTest::killedAtEachPhase_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("issue");
    // The runtime dies (SIGKILL) while the command of the phase waits for its answer.
    QTest::newRow("starting") << "starting" << "network/process_exit";
    QTest::newRow("connecting") << "connecting" << "network/process_exit";
    // Nothing is waiting for an answer when the connected runtime dies, so no call fails; the test
    // polls the status instead.
    QTest::newRow("connected") << "connected" << "none";
    QTest::newRow("disconnecting") << "disconnecting" << "network/process_exit";
    QTest::newRow("quitting") << "quitting" << "network/process_exit";
}

void FaultRuntimeTest::killedAtEachPhase() {
    QFETCH(QString, phase);
    QFETCH(QString, issue);
    // Maps each phase to the method whose answer the fake runtime withholds, so the command is
    // still in flight when the kill lands. "connected" has no entry, and both disconnecting and
    // quitting send stop.
    const std::map<QString, const char *> heldMethod{
        {"starting", "initialize"}, {"connecting", "connect"}, {"disconnecting", "stop"}, {"quitting", "stop"}};
    FakeRuntimeScript script;
    json rules = json::array();
    if (heldMethod.count(phase))
        rules.push_back(rule(heldMethod.at(phase), object({{"do", "hang"}})));
    script.use(object({{"rules", rules}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);

    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    if (phase == QLatin1String("starting")) {
        // Initialize is request 1 on the fresh runtime, so this log line shows that it has reached
        // the runtime and is being held.
        WAIT_FOR(script.logged(QStringLiteral("request 1 initialize")));
        QCOMPARE(::kill(pid_t(lastFakeProcess(script)), SIGKILL), 0);
        WAIT_FINISHED(initialized);
        QCOMPARE(issueOf(initialized, ClientIssueScope::startup), issue);
        // The next command starts a runtime again.
        auto again = track(client.request(RuntimeMethod::initialize, initializeParams()));
        // Two "start" entries show that the first runtime was replaced by a new one.
        WAIT_FOR(script.count(QStringLiteral("start")) == 2);
        closeAndCheckNothingLeft(client, clock, script);
        return;
    }
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));
    // Recorded before the fault, because the client may drop or replace its process afterwards.
    const qint64 runtime = client.currentProcessId();

    std::shared_ptr<Outcome<json>> failed;
    if (phase == QLatin1String("connecting")) {
        failed = track(client.request(RuntimeMethod::connect, std::nullopt));
        // Request 2, because initialize took id 1 on this runtime.
        WAIT_FOR(script.logged(QStringLiteral("request 2 connect")));
    } else if (phase == QLatin1String("connected")) {
        auto connected = track(client.request(RuntimeMethod::connect, std::nullopt));
        WAIT_FINISHED(connected);
        QVERIFY(connected->succeeded());
    } else if (phase == QLatin1String("disconnecting")) {
        failed = track(client.stopTunnel());
        WAIT_FOR(script.logged(QStringLiteral("request 2 stop")));
    }
    std::shared_ptr<Outcome<void>> closing;
    if (phase == QLatin1String("quitting")) {
        // Closing sends stop as request 2, which the script holds.
        closing = track(client.close());
        WAIT_FOR(script.logged(QStringLiteral("request 2 stop")));
    }

    QCOMPARE(::kill(pid_t(runtime), SIGKILL), 0);
    // Waits until the process entry is gone before checking what the pending calls report.
    WAIT_FOR(!processEntryExists(runtime));
    if (failed) {
        WAIT_FINISHED(failed);
        QCOMPARE(issueOf(failed, ClientIssueScope::connection), issue);
    }
    if (closing) {
        WAIT_FINISHED(closing);
        QCOMPARE(issueOf(closing, ClientIssueScope::shutdown), issue);
        return;
    }
    if (phase == QLatin1String("connected")) {
        // The status poll reports the tunnel as down; nothing fails in the user's face.
        auto polled = track(client.pollConnectionStatus());
        WAIT_FINISHED(polled);
        QVERIFY2(polled->succeeded(), qPrintable(polled->errorText()));
        QCOMPARE((*polled->value)["connection"]["state"], json("stopped"));
    }
    // Once its runtime has died, the client asks for a fresh initialize before further commands.
    QVERIFY(client.needsInitialize());
    closeAndCheckNothingLeft(client, clock, script);
}

void FaultRuntimeTest::hung_data() {
    QTest::addColumn<bool>("survivesInputClose");
    QTest::addColumn<QString>("issue");
    // No reply: the command times out and the runtime stays in service.
    QTest::newRow("no reply") << false << "network/timeout";
    // No reply and no exit either: quitting ends it by force.
    QTest::newRow("no reply, no exit") << true << "network/timeout";
}

void FaultRuntimeTest::hung() {
    QFETCH(bool, survivesInputClose);
    QFETCH(QString, issue);
    FakeRuntimeScript script;
    // Both sync and stop go unanswered, so the sync times out and so does the stop sent on close.
    script.use(object({{"survive_input_close", survivesInputClose},
                       {"rules", json::array({rule("sync", object({{"do", "hang"}})),
                                              rule("stop", object({{"do", "hang"}}))})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);

    auto synced = track(client.request(RuntimeMethod::sync, std::nullopt));
    WAIT_FOR(script.logged(QStringLiteral("request 2 sync")));
    // synced is checked without waiting, so the timeout must fire within the clock advance itself.
    clock.advance(30000);
    QVERIFY(synced->finished);
    QCOMPARE(issueOf(synced, ClientIssueScope::connection), issue);
    // Status is request 3. Its success shows that the runtime which missed a reply still serves
    // commands.
    auto status = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(status);
    QVERIFY2(status->succeeded(), qPrintable(status->errorText()));

    const qint64 runtime = client.currentProcessId();
    auto closing = track(client.close());
    // The stop sent by close is request 4, after initialize, sync and status.
    WAIT_FOR(script.logged(QStringLiteral("request 4 stop")));
    clock.advance(5000); // the unanswered stop
    WAIT_FOR(script.logged(QStringLiteral("input closed")));
    if (survivesInputClose) {
        // A runtime that ignores the closed input leaves a stopRetireGraceMs timer pending;
        // advancing past it ends that runtime by force.
        WAIT_FOR(clock.nextTimerDelay() == stopRetireGraceMs);
        clock.advance(stopRetireGraceMs);
    }
    WAIT_FINISHED(closing);
    // Quitting reports the unanswered stop, and the runtime is gone all the same.
    QCOMPARE(issueOf(closing, ClientIssueScope::shutdown), issue);
    WAIT_FOR(!processEntryExists(runtime));
}

void FaultRuntimeTest::brokenReplyLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("detail");
    // detail is the expected start of the error text after the fixed prefix.
    QTest::newRow("malformed") << QByteArray("{\"id\":2,") << QStringLiteral("无法解析隧道运行时响应：");
    QTest::newRow("not an object") << QByteArray("[2]") << QStringLiteral("隧道运行时响应不是 JSON 对象");
    // One byte over the line limit, so the line fails in framing before any JSON is read.
    QTest::newRow("oversized") << QByteArray(maxWireLineBytes + 1, 'x') << QStringLiteral("隧道运行时响应分帧失败：");
    // The \xff byte is not valid UTF-8, so framing rejects the line.
    QTest::newRow("not UTF-8") << QByteArray("{\"id\":2,\"result\":\"\xff\"}")
                               << QStringLiteral("隧道运行时响应分帧失败：");
    // One byte under the line limit, so the line passes framing and fails in the JSON reader.
    QTest::newRow("nesting bomb") << QByteArray(maxWireLineBytes - 1, '[') << QStringLiteral("无法解析隧道运行时响应：");
    QByteArray keys = "{\"id\":2,\"result\":{";
    for (int key = 0; key < 200000; ++key)
        keys += "\"k" + QByteArray::number(key) + "\":0,";
    // Drops the trailing comma so the object is well formed apart from its size. With two keys the
    // line would be {"id":2,"result":{"k0":0,"k1":0}}.
    keys.chop(1);
    keys += "}}";
    QTest::newRow("key bomb") << keys << QStringLiteral("无法解析隧道运行时响应：");
}

void FaultRuntimeTest::brokenReplyLines() {
    QFETCH(QByteArray, line);
    QFETCH(QString, detail);
    FakeRuntimeScript script;
    // The raw bytes travel base64-encoded, because the script is JSON and could not carry bytes
    // such as \xff as they are.
    script.use(object({{"rules", json::array({rule("sync", object({{"do", "raw"}, {"base64", line.toBase64().toStdString()}}))})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);
    const qint64 runtime = client.currentProcessId();

    auto synced = track(client.request(RuntimeMethod::sync, std::nullopt));
    WAIT_FINISHED(synced);
    // Every broken reply line surfaces as a StateError.
    QVERIFY(synced->errorAs<StateError>());
    const QString prefix = QStringLiteral("Brimlo native runtime protocol error: ") + detail;
    QVERIFY2(synced->errorText().startsWith(prefix), qPrintable(synced->errorText()));
    // A runtime that breaks the protocol is a fault of unknown cause to the user.
    QCOMPARE(issueOf(synced, ClientIssueScope::connection), QStringLiteral("unknown/"));
    // The runtime that sent it is retired; the next command starts a fresh one.
    WAIT_FOR(!processEntryExists(runtime));
    auto again = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(again);
    QVERIFY2(again->succeeded(), qPrintable(again->errorText()));
    closeAndCheckNothingLeft(client, clock, script);
}

void FaultRuntimeTest::handshakePeers_data() {
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("issue");
    // attempts lists the peers that reach the client during the launcher handshake, in order.
    // exitCode -1 leaves the launcher's exit unset.
    QTest::newRow("wrong token, then the service") << QStringList{"wrong_token", "token"} << -1 << "none";
    QTest::newRow("silent peer, then the service") << QStringList{"silent", "token"} << -1 << "none";
    QTest::newRow("service too late") << QStringList{"late"} << -1 << "network/timeout";
    QTest::newRow("consent declined") << QStringList{} << 1223 << "environment/uac_consent";
    QTest::newRow("launcher killed in the handshake") << QStringList{"silent"} << -1 << "environment/process_start";
}

void FaultRuntimeTest::handshakePeers() {
    QFETCH(QStringList, attempts);
    QFETCH(int, exitCode);
    QFETCH(QString, issue);
    FakeRuntimeScript script;
    json launcher = json::object();
    // Only non-negative codes are written, so -1 rows give the launcher no "exit" entry.
    if (exitCode >= 0)
        launcher["exit"] = exitCode;
    json list = json::array();
    for (const QString &attempt : attempts) {
        // A token attempt that waits for a file named "never", which this test does not create, so
        // the service is not there before the deadline.
        if (attempt == QLatin1String("late"))
            list.push_back(object({{"kind", "token"}, {"wait_for_file", script.path("never").toStdString()}}));
        else
            list.push_back(attempt.toStdString());
    }
    launcher["attempts"] = list;
    script.use(object({{"launcher", launcher}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    // Tun capture mode is set before initialize, and prepareForConnect then goes through the
    // scripted launcher.
    auto mode = track(client.request(RuntimeMethod::setCaptureMode, object({{"mode", "tun"}})));
    WAIT_FINISHED(mode);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));

    auto prepared = track(client.prepareForConnect());
    // The data tag, not a column, decides how the test drives the clock or the kill.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    // Covers "silent peer, then the service" and "silent" alone. Advancing by handshakeTimeoutMs
    // drops the silent peer so that the next attempt, if any, is served.
    if (row.startsWith(QLatin1String("silent"))) {
        WAIT_FOR(script.logged(QStringLiteral("connect silent")));
        WAIT_FOR(clock.nextTimerDelay() == handshakeTimeoutMs);
        clock.advance(handshakeTimeoutMs);
    } else if (row == QLatin1String("service too late")) {
        // Waits until the launcher has been started once, then passes the control connection
        // deadline while the late service is still waiting.
        WAIT_FOR(script.count(QStringLiteral("start --launch-elevated-runtime")) == 1);
        WAIT_FOR(clock.nextTimerDelay() > 0);
        clock.advance(controlConnectionDeadlineMs);
    } else if (row.startsWith(QLatin1String("launcher killed"))) {
        WAIT_FOR(script.logged(QStringLiteral("connect silent")));
        // The launcher is killed while the silent peer holds the handshake open.
        QCOMPARE(::kill(pid_t(lastFakeProcess(script)), SIGKILL), 0);
    }
    WAIT_FINISHED(prepared);
    QCOMPARE(issueOf(prepared, ClientIssueScope::connection), issue);
    // The client knows its privilege only after a handshake that succeeded.
    QCOMPARE(client.currentPrivilege().has_value(), issue == QLatin1String("none"));
    closeAndCheckNothingLeft(client, clock, script);
}

QTEST_GUILESS_MAIN(FaultRuntimeTest)
#include "tst_fault_runtime.moc"
