// TUN generations through the (fake) elevated launcher: consent, the loopback control
// connection and its handshake, the 45 s deadline, and retirement after stop.

#include "runtime/supervisor/runtime_client.h"
#include "support/runtime_client_fixture.h"
#include "support/fake_clock.h"

#include <QRegularExpression>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;
using json = nlohmann::ordered_json;

namespace {

// Adds the launcher settings under "launcher" in extra; with extra left at its default, the result
// is just {"launcher": launcher}.
json launcherScript(json launcher, json extra = json::object()) {
    extra["launcher"] = std::move(launcher);
    return extra;
}

} // namespace

// Each case drives prepareForConnect from an initialized user generation in "tun" mode, on a
// FakeClock so that every deadline passes only when the test advances it.
class RuntimeClientTunTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tunGenerationFromConnectToStop();
    void launcherGivesUp_data();
    void launcherGivesUp();
    void controlConnectionAttempts_data();
    void controlConnectionAttempts();
    void deadlinePassingDuringAHandshake();
    void silentPeersDoNotHoldUpTheService();
    void unansweredStopOnTun_data();
    void unansweredStopOnTun();

private:
    // A client with an initialized user generation whose capture mode is "tun".
    void startInTunMode(RuntimeClient &client);
};

// QVERIFY returns only from this helper, so if a step fails the calling test carries on with a
// client in an unknown state, though the failure is recorded.
void RuntimeClientTunTest::startInTunMode(RuntimeClient &client) {
    auto mode = track(client.request(RuntimeMethod::setCaptureMode, object({{"mode", "tun"}})));
    WAIT_FINISHED(mode);
    QVERIFY2(mode->succeeded(), qPrintable(mode->errorText()));
    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::user);
}

void RuntimeClientTunTest::tunGenerationFromConnectToStop() {
    FakeRuntimeScript script;
    // The reply scripted for stop; its last_error makes it differ from stoppedStatus, so the later
    // comparison proves stopTunnel passes the runtime's reply through unchanged.
    const json stopReply = object({{"connection", object({{"state", "stopped"}, {"last_error", "from runtime"}})}});
    // One control-connection attempt that presents the right token, plus a stop rule answering
    // with stopReply.
    script.use(launcherScript(object({{"attempts", json::array({"token"})}}),
                              object({{"rules", json::array({object({{"method", "stop"}, {"result", stopReply}})})}})));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    startInTunMode(client);

    auto prepared = track(client.prepareForConnect());
    WAIT_FINISHED(prepared);
    QVERIFY2(prepared->succeeded(), qPrintable(prepared->errorText()));
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::tun);
    // needsInitialize is true because the TUN generation is a new process.
    QVERIFY(client.needsInitialize());
    // The user generation was stopped and ended before the launcher started.
    const QStringList events = script.events();
    // The ternary sets -1 on every event that does not match, so the loop runs until the first
    // launcher start; launcherStart stays -1 if there is none.
    qsizetype launcherStart = -1;
    for (qsizetype index = 0; index < events.size() && launcherStart < 0; ++index)
        launcherStart = events[index].startsWith(QStringLiteral("start --launch-elevated-runtime ")) ? index : -1;
    // Request 3 is the user generation's stop, after setCaptureMode (1) and initialize (2); a
    // missing "exit 0" gives -1, which the second check rejects.
    QVERIFY(launcherStart > events.indexOf(QStringLiteral("exit 0")));
    QVERIFY(events.indexOf(QStringLiteral("exit 0")) > events.indexOf(QStringLiteral("request 3 stop")));
    // The client is done once its acknowledgement is written; the launcher logs it on reading.
    WAIT_FOR(script.logged(QStringLiteral("ack OK%0A")));

    // The token is nowhere on the command line, which every local user can read; it came on
    // standard input, as the acknowledged handshake shows.
    const QStringList arguments = events[launcherStart].split(QLatin1Char(' '));
    // Split on spaces: "start", the launcher flag, then four arguments, so no further argument can
    // carry the token.
    QCOMPARE(arguments.size(), 6);
    QCOMPARE(arguments[2], QStringLiteral("-"));
    // Must parse as a positive number; toUInt gives 0 for text that does not parse, so this check
    // fails on it.
    QVERIFY(arguments[3].toUInt() > 0);
    // The fourth argument is this test process's own pid.
    QCOMPARE(arguments[4], QString::number(QCoreApplication::applicationPid()));
    QCOMPARE(arguments[5], QStringLiteral("1"));

    // Refused synchronously without sending anything, because the new generation has not been
    // initialized.
    auto refused = track(client.request(RuntimeMethod::status, std::nullopt));
    QVERIFY(refused->finished);
    QCOMPARE(refused->errorText(), QStringLiteral("Brimlo 隧道运行时进程尚未初始化"));
    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));
    // Request ids go on across generations: 4 follows the user generation's 1 to 3.
    QVERIFY(script.logged(QStringLiteral("request 4 initialize")));

    // Stopping the tunnel answers with the runtime's reply and retires the TUN generation.
    auto stopped = track(client.stopTunnel());
    WAIT_FINISHED(stopped);
    QVERIFY2(stopped->succeeded(), qPrintable(stopped->errorText()));
    QCOMPARE(*stopped->value, stopReply);
    QVERIFY(script.logged(QStringLiteral("request 5 stop")));
    // Two exits: the user generation before the launch, and the TUN generation after stop.
    QCOMPARE(script.count(QStringLiteral("exit 0")), 2);
    QVERIFY(!client.currentPrivilege());
    QVERIFY(client.needsInitialize());
    // The capture mode stays "tun" after the retirement.
    QCOMPARE(client.captureModeText(), QStringLiteral("tun"));

    auto poll = track(client.pollConnectionStatus());
    QVERIFY(poll->finished);
    // With no generation running, the poll answers stoppedStatus without starting a process; the
    // two starts are the user generation and the launcher.
    QCOMPARE(*poll->value, RuntimeClient::stoppedStatus());
    QCOMPARE(script.count(QStringLiteral("start")), 2);
}

// Each row gives the launcher's exit code, then the message and stage the client must report for
// it.
void RuntimeClientTunTest::launcherGivesUp_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stage");
    // The fake exits with 1223, which the platform may narrow to its exit status width.
    QTest::newRow("consent declined") << 1223 << QStringLiteral("用户取消了 Brimlo TUN 网络服务授权")
                                      << QStringLiteral("uac_consent");
    // A launcher that exits with 0 and never connects still fails, with the exit code inside the
    // message.
    QTest::newRow("exit 0") << 0 << QStringLiteral("Brimlo TUN 网络服务未能启动（0）") << QStringLiteral("process_start");
    // Exit code 3 must be reported as stage uac_unavailable.
    QTest::newRow("no way to ask") << 3 << QStringLiteral("无法请求 Brimlo TUN 网络服务所需的管理员授权")
                                   << QStringLiteral("uac_unavailable");
    QTest::newRow("exit 4") << 4 << QStringLiteral("Brimlo TUN 网络服务未能启动（4）") << QStringLiteral("process_start");
#ifndef Q_OS_WIN
    // The launcher became pkexec, whose own codes arrive: dialog dismissed, no way to authorize.
    QTest::newRow("pkexec dismissed") << 126 << QStringLiteral("用户取消了 Brimlo TUN 网络服务授权")
                                      << QStringLiteral("uac_consent");
    QTest::newRow("pkexec not authorized") << 127 << QStringLiteral("无法请求 Brimlo TUN 网络服务所需的管理员授权")
                                           << QStringLiteral("uac_unavailable");
#endif
}

void RuntimeClientTunTest::launcherGivesUp() {
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, stage);
    FakeRuntimeScript script;
    // The launcher only exits with exitCode and never opens a control connection.
    script.use(launcherScript(object({{"exit", exitCode}})));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    startInTunMode(client);

    auto prepared = track(client.prepareForConnect());
    WAIT_FINISHED(prepared);
    const auto error = prepared->errorAs<RuntimeError>();
    QVERIFY2(error, qPrintable(prepared->errorText()));
    QCOMPARE(error->message(), message);
    // Every row expects code "environment"; only the message and the stage differ.
    QCOMPARE(error->code(), std::optional<QString>(QStringLiteral("environment")));
    QCOMPARE(error->stage(), std::optional<QString>(stage));
    QVERIFY(!client.currentPrivilege());
    // A failed launch leaves no privilege current but keeps the capture mode.
    QCOMPARE(client.captureModeText(), QStringLiteral("tun"));

    // The next command starts a user generation again.
    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::user);
}

// attempts lists what each incoming control connection does, in order; dropped is how many of them
// the client must reject; serviceArrives tells whether one of them presents the right token.
void RuntimeClientTunTest::controlConnectionAttempts_data() {
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<bool>("serviceArrives");

    QTest::newRow("bad peers, then the service")
        << QStringList{QStringLiteral("wrong_token"), QStringLiteral("extra_bytes"), QStringLiteral("hang_up"),
                       QStringLiteral("token")}
        << 3 << true;
    // The silent peer keeps its connection open without speaking until its 5000 ms handshake limit
    // drops it.
    QTest::newRow("silent peer dropped after 5 s, then the service")
        << QStringList{QStringLiteral("silent"), QStringLiteral("token")} << 1 << true;
    QTest::newRow("only bad peers until the deadline")
        << QStringList{QStringLiteral("wrong_token"), QStringLiteral("extra_bytes")} << 2 << false;
}

void RuntimeClientTunTest::controlConnectionAttempts() {
    QFETCH(QStringList, attempts);
    QFETCH(int, dropped);
    QFETCH(bool, serviceArrives);
    // The QStringList goes into the script as a JSON array of strings.
    json attemptList = json::array();
    for (const QString &attempt : attempts)
        attemptList.push_back(attempt.toStdString());
    FakeRuntimeScript script;
    script.use(launcherScript(object({{"attempts", attemptList}})));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    startInTunMode(client);

    auto prepared = track(client.prepareForConnect());
    // Only advancing the FakeClock can end the silent peer's handshake; waiting for the 5000 ms
    // timer first ensures it is armed before the clock moves.
    if (attempts.first() == QLatin1String("silent")) {
        WAIT_FOR(script.logged(QStringLiteral("connect silent")));
        WAIT_FOR(clock.nextTimerDelay() == 5000);
        clock.advance(5000);
    }
    if (serviceArrives) {
        WAIT_FINISHED(prepared);
        QVERIFY2(prepared->succeeded(), qPrintable(prepared->errorText()));
        QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::tun);
        // Counts the "dropped" events logged by the launcher script.
        QCOMPARE(script.count(QStringLiteral("dropped")), dropped);
        return;
    }
    // Rejected peers do not restart the 45 s that began with the launch.
    WAIT_FOR(script.count(QStringLiteral("dropped")) == dropped);
    // 44999 ms after the launch the wait is still open; one more millisecond reaches 45000.
    clock.advance(44999);
    QVERIFY(!prepared->finished);
    clock.advance(1);
    // Giving up ends the launcher first, which takes its own time on a loaded machine.
    WAIT_FINISHED(prepared);
    // The wait times out; a peer still being judged at the deadline and refused after it ends
    // the wait as the environment's failure instead, with the same words.
    const auto refusedLate = prepared->errorAs<RuntimeError>();
    // Accepts either a TimeoutError or a RuntimeError with code "environment" and stage
    // "uac_wait"; both carry the text checked next.
    QVERIFY2(prepared->errorAs<TimeoutError>()
                 || (refusedLate && refusedLate->code() == std::optional<QString>(QStringLiteral("environment"))
                     && refusedLate->stage() == std::optional<QString>(QStringLiteral("uac_wait"))),
             qPrintable(prepared->errorText()));
    QCOMPARE(prepared->errorText(), QStringLiteral("等待 Brimlo TUN 网络服务授权超时"));
    QVERIFY(!client.currentPrivilege());
}

// A silent peer connects only once the file "go" exists, at 41 s, so its 5 s handshake runs past
// the 45 s launch deadline.
void RuntimeClientTunTest::deadlinePassingDuringAHandshake() {
    FakeRuntimeScript script;
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    startInTunMode(client);
    const QString go = script.path(QStringLiteral("go"));
    script.use(launcherScript(
        object({{"attempts", json::array({object({{"kind", "silent"}, {"wait_for_file", go.toStdString()}})})}})));

    auto prepared = track(client.prepareForConnect());
    // At this point only the 45000 ms launch deadline is armed.
    WAIT_FOR(clock.pendingTimers() == 1 && clock.nextTimerDelay() == 45000);
    // 41 s into the wait, 4000 ms before the deadline.
    clock.advance(41000);
    QFile gate(go);
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    // The handshake of the late peer starts at 41 s and may last until 46 s.
    WAIT_FOR(clock.pendingTimers() == 2);
    // At 45 s the deadline has passed, but the client still waits for the handshake in progress.
    clock.advance(4000);
    QVERIFY(!prepared->finished);
    // At 46 s the handshake limit runs out and the wait ends.
    clock.advance(1000);
    WAIT_FINISHED(prepared);
    // The peer was still being judged at the deadline, so the failure is a RuntimeError with stage
    // uac_wait, not a TimeoutError.
    const auto error = prepared->errorAs<RuntimeError>();
    QVERIFY2(error, qPrintable(prepared->errorText()));
    QCOMPARE(error->message(), QStringLiteral("等待 Brimlo TUN 网络服务授权超时"));
    QCOMPARE(error->code(), std::optional<QString>(QStringLiteral("environment")));
    QCOMPARE(error->stage(), std::optional<QString>(QStringLiteral("uac_wait")));
}

void RuntimeClientTunTest::silentPeersDoNotHoldUpTheService() {
    // Nine connections that say nothing and stay open come first; the service, behind them,
    // gets through at once instead of after their 5 s each.
    FakeRuntimeScript script;
    // silent_first: 9 silent connections come before the one with the token.
    script.use(launcherScript(object({{"silent_first", 9}, {"attempts", json::array({"token"})}})));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    startInTunMode(client);

    auto prepared = track(client.prepareForConnect());
    // The clock is never advanced, so the service must be accepted while all nine silent peers' 5
    // s timers are still pending.
    WAIT_FINISHED(prepared);
    QVERIFY2(prepared->succeeded(), qPrintable(prepared->errorText()));
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::tun);
    // All nine silent peers connected before the service got through.
    QCOMPARE(script.count(QStringLiteral("connect silent")), 9);
    WAIT_FOR(script.logged(QStringLiteral("ack OK%0A")));
}

// serviceOutlivesItsConnection decides whether the TUN process stays alive after its control
// connection closes; an empty expectedError means the stop succeeds.
void RuntimeClientTunTest::unansweredStopOnTun_data() {
    QTest::addColumn<bool>("serviceOutlivesItsConnection");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("service ends with its connection") << false << QString();
    QTest::newRow("service outlives its connection")
        << true << QStringLiteral("Brimlo TUN 网络服务未能在控制通道关闭后退出");
}

void RuntimeClientTunTest::unansweredStopOnTun() {
    QFETCH(bool, serviceOutlivesItsConnection);
    QFETCH(QString, expectedError);
    FakeRuntimeScript script;
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    startInTunMode(client);
    // survive_input_close and the hanging stop are part of this launch's script, so they apply to
    // the TUN service as well.
    script.use(launcherScript(object({{"attempts", json::array({"token"})}}),
                              object({{"survive_input_close", serviceOutlivesItsConnection},
                                      {"rules", json::array({object({{"method", "stop"}, {"do", "hang"}})})}})));
    auto prepared = track(client.prepareForConnect());
    WAIT_FINISHED(prepared);
    QVERIFY2(prepared->succeeded(), qPrintable(prepared->errorText()));
    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));

    // stop is request 5, after setCaptureMode, initialize, the user generation's stop, and the TUN
    // initialize (4).
    auto stopped = track(client.stopTunnel());
    WAIT_FOR(script.logged(QStringLiteral("request 5 stop")));
    // 5000 ms is the time limit for stop.
    clock.advance(5000);
    // The stop went unanswered: the control connection is closed and the service given 5 s.
    WAIT_FOR(script.count(QStringLiteral("input closed")) == 2);
    // A service that exits along with its connection lets the unanswered stop still succeed with
    // stoppedStatus.
    if (!serviceOutlivesItsConnection) {
        WAIT_FINISHED(stopped);
        QVERIFY2(stopped->succeeded(), qPrintable(stopped->errorText()));
        QCOMPARE(*stopped->value, RuntimeClient::stoppedStatus());
        QVERIFY(!client.currentPrivilege());
        return;
    }
    // 5000 ms grace plus 2000 ms after termination, 12000 ms after the stop in all.
    clock.advance(5000 + 2000);
    QVERIFY(stopped->finished);
    QCOMPARE(stopped->errorText(), expectedError);
    QVERIFY(client.isRetiring());
    // Until the service exits, the client keeps it as the current generation, privilege tun.
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::tun);
}

QTEST_GUILESS_MAIN(RuntimeClientTunTest)
#include "tst_runtime_client_tun.moc"
