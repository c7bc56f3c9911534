// A runtime that breaks the line protocol is retired with a long grace period, then ended.

#include "runtime/supervisor/runtime_client.h"
#include "support/runtime_client_fixture.h"
#include "support/fake_clock.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;
using json = nlohmann::ordered_json;

namespace {

// A runtime that keeps running after its input closes, so only termination ends it, and that
// answers "status" with the given rule and never answers "connectionStatus".
json stubbornRuntime(json statusRule) {
    statusRule["method"] = "status";
    return object({{"survive_input_close", true},
                   {"rules", json::array({object({{"method", "connectionStatus"}, {"do", "hang"}}), statusRule})}});
}

const QString protocolError = QStringLiteral("Brimlo native runtime protocol error: ");

} // namespace

class RuntimeClientFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void protocolErrorRetiresAfterLongGrace_data();
    void protocolErrorRetiresAfterLongGrace();
    void failedRetirementHoldsUntilTheProcessExits();

private:
    void initialize(RuntimeClient &client);
};

void RuntimeClientFaultsTest::initialize(RuntimeClient &client) {
    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    WAIT_FINISHED(initialized);
    QVERIFY2(initialized->succeeded(), qPrintable(initialized->errorText()));
}

void RuntimeClientFaultsTest::protocolErrorRetiresAfterLongGrace_data() {
    QTest::addColumn<QByteArray>("statusRule");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("prefixOnly");

    QTest::newRow("not JSON") << QByteArray(R"({"do":"raw","text":"not json"})")
                              << protocolError + QStringLiteral("无法解析隧道运行时响应：") << true;
    QTest::newRow("array") << QByteArray(R"({"do":"raw","text":"[1]"})")
                           << protocolError + QStringLiteral("隧道运行时响应不是 JSON 对象") << false;
    QTest::newRow("unknown id") << QByteArray(R"({"do":"raw","text":"{\"id\":999,\"result\":null}"})")
                                << protocolError + QStringLiteral("隧道运行时响应 ID 未匹配任何请求") << false;
    QTest::newRow("line over 4 MiB without line feed")
        << QByteArray(R"({"do":"raw","text":"x","repeat":4194305,"suffix":""})")
        << protocolError + QStringLiteral("隧道运行时响应分帧失败：IPC line exceeds the 4 MiB limit") << false;
    QTest::newRow("invalid UTF-8") << QByteArray(R"({"do":"raw","base64":")" +
                                                 QByteArray("{\"id\":3,\"result\":\"\xff\"}").toBase64() + R"("})")
                                   << protocolError + QStringLiteral("隧道运行时响应分帧失败：IPC line is not valid UTF-8")
                                   << false;
}

void RuntimeClientFaultsTest::protocolErrorRetiresAfterLongGrace() {
    QFETCH(QByteArray, statusRule);
    QFETCH(QString, expectedError);
    QFETCH(bool, prefixOnly);

    FakeRuntimeScript script;
    script.use(stubbornRuntime(json::parse(statusRule.toStdString())));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    initialize(client);

    auto bystander = track(client.request(RuntimeMethod::connectionStatus, std::nullopt));
    auto culprit = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(culprit);
    // Every caller still waiting fails with the same protocol error.
    QVERIFY(bystander->finished);
    for (const auto &outcome : {culprit, bystander}) {
        QVERIFY(outcome->errorAs<StateError>());
        if (prefixOnly)
            QVERIFY2(outcome->errorText().startsWith(expectedError), qPrintable(outcome->errorText()));
        else
            QCOMPARE(outcome->errorText(), expectedError);
    }

    QVERIFY(client.isRetiring());
    QVERIFY(client.needsInitialize());
    WAIT_FOR(script.logged(QStringLiteral("input closed")));
    // The only time limit left is the retirement's grace period.
    QCOMPARE(clock.pendingTimers(), 1);
    QCOMPARE(clock.nextTimerDelay(), qint64(17000));

    // A command waits for the retirement, then finds a fresh process that needs initialize.
    auto next = track(client.request(RuntimeMethod::status, std::nullopt));
    QVERIFY(!next->finished);
    clock.advance(17000);
    WAIT_FINISHED(next);
    QCOMPARE(next->errorText(), QStringLiteral("Brimlo 隧道运行时进程尚未初始化"));
    QVERIFY(!client.isRetiring());
    WAIT_FOR(script.count(QStringLiteral("start --runtime")) == 2);
    // The first process was ended by the client, not by itself.
    QVERIFY(!script.logged(QStringLiteral("exit 0")));
}

void RuntimeClientFaultsTest::failedRetirementHoldsUntilTheProcessExits() {
    FakeRuntimeScript script;
    script.use(stubbornRuntime(object({{"do", "raw"}, {"text", "{\"id\":999,\"result\":null}"}})));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    initialize(client);
    auto culprit = track(client.request(RuntimeMethod::status, std::nullopt));
    WAIT_FINISHED(culprit);
    QVERIFY(client.isRetiring());

    // Grace period and the wait after termination pass before the exit can be noticed.
    clock.advance(17000 + 2000);
    const QString survived = QStringLiteral("Brimlo 隧道运行时进程未能在强制终止后退出");
    QVERIFY(client.isRetiring());
    QCOMPARE(client.currentPrivilege(), DesktopRuntimePrivilege::user);
    auto blocked = track(client.request(RuntimeMethod::sync, std::nullopt));
    auto poll = track(client.pollConnectionStatus());
    QVERIFY(blocked->finished && poll->finished);
    QCOMPARE(blocked->errorText(), survived);
    QCOMPARE(poll->errorText(), survived);

    // The termination does end the process; its exit clears the failed retirement.
    WAIT_FOR(!client.isRetiring());
    QVERIFY(!client.currentPrivilege());
    QVERIFY(client.needsInitialize());
    auto status = track(client.request(RuntimeMethod::status, std::nullopt));
    QVERIFY(status->finished);
    QCOMPARE(status->errorText(), QStringLiteral("Brimlo 隧道运行时进程已退出，需要重新初始化"));
}

QTEST_GUILESS_MAIN(RuntimeClientFaultsTest)
#include "tst_runtime_client_faults.moc"
