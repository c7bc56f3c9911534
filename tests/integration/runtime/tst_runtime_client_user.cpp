// A user-level runtime generation over a real child process (the fake runtime).

#include "runtime/supervisor/runtime_client.h"
#include "support/runtime_client_fixture.h"
#include "support/fake_clock.h"

#include <QFile>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;
using json = nlohmann::ordered_json;

namespace {

// Small initialize parameters; the scripted runtime accepts them.
json initializeParams() { return object({{"client_id", "c"}, {"platform", "linux"}}); }

// Expected text when the process exits with code 7 while requests wait; the code appears inside
// the text.
const QString exitText7 = QStringLiteral("Brimlo 隧道运行时进程异常退出（7），请重试");

} // namespace

// Each case launches the scripted runtime as a real child process on a FakeClock, so the client's
// timeouts fire only through clock.advance.
class RuntimeClientUserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstLaunchWaitsForInitialize();
    void answersThatReachTheCaller_data();
    void answersThatReachTheCaller();
    void answersInAnyOrder();
    void exitFailsWaitingRequestsAndNumberingContinues();
    void crashOnStartLeavesClientIdle();
    void unansweredRequestsTimeOut_data();
    void unansweredRequestsTimeOut();
    void launchFailures_data();
    void launchFailures();
    void invalidCaptureModes_data();
    void invalidCaptureModes();
    void failedModeSwitchRestoresTheMode();
};

void RuntimeClientUserTest::firstLaunchWaitsForInitialize() {
    FakeRuntimeScript script;
    // The child writes 200000 bytes to stderr, and every request below must still complete.
    script.use(object({{"stderr", std::string(200000, 'e')}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    // Before any launch the client does not report that it needs initialize.
    QVERIFY(!client.needsInitialize());

    // A command before initialize launches the process but is refused with a StateError and never
    // sent; the event list at the end has no status before request 3.
    auto refused = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(refused);
    QCOMPARE(refused->errorText(), QStringLiteral("Brimlo 隧道运行时进程尚未初始化"));
    QVERIFY(refused->errorAs<StateError>());
    // From the first launch on, needsInitialize stays true until an initialize succeeds.
    QVERIFY(client.needsInitialize());
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::user);
    WAIT_FOR(script.logged(QStringLiteral("start --runtime")));

    // The capture mode may be set before initialize; it goes to the same process.
    auto mode = track(client.request(RuntimeMethod::setCaptureMode, object({{"mode", "tun"}})));
    WAIT_FINISHED(mode);
    QVERIFY2(mode->succeeded(), qPrintable(mode->errorText()));
    QCOMPARE(*mode->value, object({{"mode", "tun"}}));
    QCOMPARE(client.captureModeText(), QStringLiteral("tun"));
    QVERIFY(client.needsInitialize());

    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));
    QVERIFY(!client.needsInitialize());

    auto status = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(status);
    QCOMPARE(*status->value, RuntimeClient::stoppedStatus());
    // Exactly one start, and the ids 1, 2 and 3 in the order sent; the refused status received no
    // id.
    QCOMPARE(script.events(), (QStringList{QStringLiteral("start --runtime"), QStringLiteral("request 1 setCaptureMode"),
                                           QStringLiteral("request 2 initialize"), QStringLiteral("request 3 status")}));
}

// Each row is a status rule for the script and either the result or the message, code and stage
// the caller must see; an empty expectedError means success.
void RuntimeClientUserTest::answersThatReachTheCaller_data() {
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QByteArray>("expectedResult");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedCode");
    QTest::addColumn<QString>("expectedStage");

    QTest::newRow("result") << QByteArray(R"({"result":{"connection":{"state":"connected"}}})")
                            << QByteArray(R"({"connection":{"state":"connected"}})") << QString() << QString() << QString();
    QTest::newRow("null result") << QByteArray(R"({"result":null})") << QByteArray("null") << QString() << QString()
                                 << QString();
    // A reply line that ends in CR LF must be accepted like one that ends in LF.
    QTest::newRow("line ends in CR LF") << QByteArray(R"({"result":[1,2],"line_ending":"\r\n"})")
                                        << QByteArray("[1,2]") << QString() << QString() << QString();
    // The FakeClock is never advanced, so the delay cannot trigger the client's request timeout.
    QTest::newRow("late answer") << QByteArray(R"({"result":"late","delay_ms":300})") << QByteArray(R"("late")")
                                 << QString() << QString() << QString();
    // error_code and error_stage must reach the caller as RuntimeError code() and stage().
    QTest::newRow("refusal with code and stage")
        << QByteArray(R"({"do":"error","error":"隧道运行时尚未初始化","error_code":"runtime","error_stage":"initialize"})")
        << QByteArray() << QStringLiteral("隧道运行时尚未初始化") << QStringLiteral("runtime")
        << QStringLiteral("initialize");
    // Without error_code or error_stage, both optionals are empty, which value_or below turns into
    // empty strings.
    QTest::newRow("refusal without code") << QByteArray(R"({"do":"error","error":"拒绝"})") << QByteArray()
                                          << QStringLiteral("拒绝") << QString() << QString();
}

void RuntimeClientUserTest::answersThatReachTheCaller() {
    QFETCH(QByteArray, rule);
    QFETCH(QByteArray, expectedResult);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedCode);
    QFETCH(QString, expectedStage);

    // The rule is scripted for the "status" method only.
    json statusRule = json::parse(rule.toStdString());
    statusRule["method"] = "status";
    FakeRuntimeScript script;
    script.use(object({{"rules", json::array({statusRule})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);
    QVERIFY(initialized->succeeded());

    auto status = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(status);
    if (expectedError.isEmpty()) {
        QVERIFY2(status->succeeded(), qPrintable(status->errorText()));
        QCOMPARE(*status->value, json::parse(expectedResult.toStdString()));
        return;
    }
    const auto error = status->errorAs<RuntimeError>();
    QVERIFY(error);
    QCOMPARE(error->message(), expectedError);
    QCOMPARE(error->code().value_or(QString()), expectedCode);
    QCOMPARE(error->stage().value_or(QString()), expectedStage);
    // A refusal by the runtime leaves the generation initialized.
    QVERIFY(!client.needsInitialize());
}

void RuntimeClientUserTest::answersInAnyOrder() {
    FakeRuntimeScript script;
    // sync's answer is held back while status answers, so the replies can arrive in the other
    // order.
    script.use(object({{"rules", json::array({object({{"method", "sync"}, {"do", "hold"}, {"result", "first"}}),
                                               object({{"method", "status"}, {"result", "second"}})})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);

    auto first = track(client.request(RuntimeMethod::sync, std::nullopt));
    auto second = track(client.request(RuntimeMethod::status, std::nullopt));
    // Each outcome gets its own result, matched by request id and not by arrival order.
    WAIT_FINISHED(first);
    WAIT_FINISHED(second);
    QCOMPARE(*first->value, json("first"));
    QCOMPARE(*second->value, json("second"));
    QVERIFY(script.logged(QStringLiteral("request 2 sync")));
    QVERIFY(script.logged(QStringLiteral("request 3 status")));
}

void RuntimeClientUserTest::exitFailsWaitingRequestsAndNumberingContinues() {
    FakeRuntimeScript script;
    // sync never answers; connect makes the process exit with code 7.
    script.use(object({{"rules", json::array({object({{"method", "sync"}, {"do", "hang"}}),
                                               object({{"method", "connect"}, {"do", "exit"}, {"code", 7}})})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);

    auto waiting = track(client.request(RuntimeMethod::sync, std::nullopt));
    auto fatal = track(client.request(RuntimeMethod::connect, std::nullopt));
    WAIT_FINISHED(waiting);
    WAIT_FINISHED(fatal);
    // Both the waiting sync and the connect that caused the exit fail with a RuntimeExitError for
    // code 7.
    for (const auto &outcome : {waiting, fatal}) {
        QCOMPARE(outcome->errorText(), exitText7);
        QCOMPARE(outcome->errorAs<RuntimeExitError>()->exitCode(), 7);
    }
    // After the exit the client needs initialize and has no privilege current.
    QVERIFY(client.needsInitialize());
    QVERIFY(!client.currentPrivilege());

    // Nothing is started for a poll or a stop while the runtime needs initialize.
    auto poll = track(client.pollConnectionStatus());
    auto stop = track(client.stopTunnel());
    // Both finish synchronously with stoppedStatus.
    QVERIFY(poll->finished && stop->finished);
    QCOMPARE(*poll->value, RuntimeClient::stoppedStatus());
    QCOMPARE(*stop->value, RuntimeClient::stoppedStatus());
    // Other commands are refused at once, with different words than before the first launch.
    auto status = track(client.request(RuntimeMethod::status, std::nullopt));
    QVERIFY(status->finished);
    QCOMPARE(status->errorText(), QStringLiteral("Brimlo 隧道运行时进程已退出，需要重新初始化"));
    // Still one start: none of the three calls launched a process.
    QCOMPARE(script.count(QStringLiteral("start")), 1);

    auto again = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(again);
    QVERIFY2(again->succeeded(), qPrintable(again->errorText()));
    QCOMPARE(script.count(QStringLiteral("start")), 2);
    // The new process receives id 4, so ids go on past the 3 used in the first process.
    QVERIFY(script.logged(QStringLiteral("request 4 initialize")));
    QVERIFY(!client.needsInitialize());
}

void RuntimeClientUserTest::crashOnStartLeavesClientIdle() {
    FakeRuntimeScript script;
    // The process exits with code 5 right after starting.
    script.use(object({{"start_exit", 5}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);
    // Whether the request was still being written or already waiting decides which of the two.
    const QStringList expected{QStringLiteral("Brimlo 隧道运行时进程异常退出（5），请重试"),
                               QStringLiteral("Brimlo 隧道运行时输入通道不可用")};
    QVERIFY2(expected.contains(initialized->errorText()), qPrintable(initialized->errorText()));
    // Privilege clears once the exit is noticed, which can be after the outcome has finished.
    WAIT_FOR(!client.currentPrivilege());
    QVERIFY(client.needsInitialize());
}

// Each row pairs a method that hangs with its time limit: 30000 ms for a command, 5000 ms for
// stop.
void RuntimeClientUserTest::unansweredRequestsTimeOut_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<qint64>("timeoutMs");
    QTest::newRow("command") << QStringLiteral("sync") << qint64(30000);
    QTest::newRow("stop") << QStringLiteral("stop") << qint64(5000);
}

void RuntimeClientUserTest::unansweredRequestsTimeOut() {
    QFETCH(QString, method);
    QFETCH(qint64, timeoutMs);
    FakeRuntimeScript script;
    // Only this method hangs; status still answers afterwards.
    script.use(object({{"rules", json::array({object({{"method", method.toStdString()}, {"do", "hang"}})})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
    WAIT_FINISHED(initialized);

    // Dereferenced without a check, so every row's method must be a known name.
    const RuntimeMethod runtimeMethod = *methodFromName(method.toStdString());
    // stop goes through stopTunnel rather than a plain request.
    auto unanswered = runtimeMethod == RuntimeMethod::stop ? track(client.stopTunnel())
                                                           : track(client.request(runtimeMethod, std::nullopt));
    // Waits until the request (id 2, after initialize) reaches the process, so the time limit runs
    // from a sent request.
    WAIT_FOR(script.logged(QStringLiteral("request 2 ") + method));
    // One millisecond short of the limit nothing fires; the last millisecond ends the request
    // within advance.
    clock.advance(timeoutMs - 1);
    QVERIFY(!unanswered->finished);
    clock.advance(1);
    QVERIFY(unanswered->finished);
    QCOMPARE(unanswered->errorText(), QStringLiteral("Brimlo 隧道运行时响应超时，请重试"));
    QVERIFY(unanswered->errorAs<TimeoutError>());

    // The user generation stays current and keeps serving.
    auto status = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(status);
    QVERIFY2(status->succeeded(), qPrintable(status->errorText()));
    // A timeout does not relaunch: still one start.
    QCOMPARE(script.count(QStringLiteral("start")), 1);
}

// Each row gives the file to create, optional contents, the expected message, and the OS error
// code, -1 when there is none.
void RuntimeClientUserTest::launchFailures_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<qint64>("expectedCode");

    // A path that does not exist reports no OS error code.
    QTest::newRow("missing") << QStringLiteral("absent") << QByteArray() << QStringLiteral("Brimlo native runtime could not be launched")
                             << qint64(-1);
    QTest::newRow("a directory") << QStringLiteral("folder") << QByteArray()
                                 << QStringLiteral("Brimlo native runtime could not be launched") << qint64(-1);
    // A script without the execute bit gives OS error 13, which is EACCES on POSIX.
    QTest::newRow("not executable") << QStringLiteral("plain") << QByteArray("#!/bin/sh\nexit 0\n")
                                    << QStringLiteral("Brimlo native runtime could not be launched (OS error 13)")
                                    << qint64(13);
}

void RuntimeClientUserTest::launchFailures() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, expectedText);
    QFETCH(qint64, expectedCode);

    QTemporaryDir directory;
    const QString path = directory.filePath(fileName);
    // The "folder" row puts a directory at the path.
    if (fileName == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // Owner read and write only, with no execute bit.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    FakeClock clock;
    RuntimeClient client(path, clock);
    // A failed launch leaves nothing behind, so the second attempt fails the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // After a failed launch nothing is current and the next command tries again.
        auto initialized = track(client.request(RuntimeMethod::initialize, initializeParams()));
        WAIT_FINISHED(initialized);
        const auto error = initialized->errorAs<RuntimeLaunchError>();
        QVERIFY2(error, qPrintable(initialized->errorText()));
        QCOMPARE(error->message(), expectedText);
        QCOMPARE(error->osErrorCode().value_or(-1), expectedCode);
        QVERIFY(!client.currentPrivilege());
        // Unlike an exit after a launch, a failed launch does not set needsInitialize.
        QVERIFY(!client.needsInitialize());
    }
}

// Each row is setCaptureMode parameters and the text the error gives as invalid value; a missing
// mode reports "null".
void RuntimeClientUserTest::invalidCaptureModes_data() {
    QTest::addColumn<QByteArray>("requestParams");
    QTest::addColumn<QString>("invalidValue");
    QTest::newRow("unknown mode") << QByteArray(R"({"mode":"vpn"})") << QStringLiteral("vpn");
    QTest::newRow("wrong case") << QByteArray(R"({"mode":"TUN"})") << QStringLiteral("TUN");
    QTest::newRow("number") << QByteArray(R"({"mode":3})") << QStringLiteral("3");
    QTest::newRow("no mode") << QByteArray(R"({})") << QStringLiteral("null");
}

void RuntimeClientUserTest::invalidCaptureModes() {
    QFETCH(QByteArray, requestParams);
    QFETCH(QString, invalidValue);
    FakeRuntimeScript script;
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    // The client validates the mode itself: the outcome finishes synchronously and no process is
    // started.
    auto mode = track(client.request(RuntimeMethod::setCaptureMode, json::parse(requestParams.toStdString())));
    QVERIFY(mode->finished);
    const auto error = mode->errorAs<InvalidArgumentError>();
    QVERIFY(error);
    QCOMPARE(error->argumentName(), QStringLiteral("mode"));
    QCOMPARE(error->message(), QStringLiteral("invalid desktop capture mode"));
    QCOMPARE(error->invalidValue(), invalidValue);
    // The mode stays at its default, system_proxy.
    QCOMPARE(client.captureModeText(), QStringLiteral("system_proxy"));
    QVERIFY(!client.currentPrivilege());
    QVERIFY(script.events().isEmpty());
}

void RuntimeClientUserTest::failedModeSwitchRestoresTheMode() {
    FakeRuntimeScript script;
    // The process exits with code 7 when setCaptureMode arrives.
    script.use(object({{"rules", json::array({object({{"method", "setCaptureMode"}, {"do", "exit"}, {"code", 7}})})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto mode = track(client.request(RuntimeMethod::setCaptureMode, object({{"mode", "tun"}})));
    WAIT_FINISHED(mode);
    QCOMPARE(mode->errorText(), exitText7);
    // Because the switch failed, the recorded mode goes back to system_proxy.
    QCOMPARE(client.captureModeText(), QStringLiteral("system_proxy"));
}

QTEST_GUILESS_MAIN(RuntimeClientUserTest)
#include "tst_runtime_client_user.moc"
