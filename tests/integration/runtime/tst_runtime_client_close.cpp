// Shutting the runtime down: close waits for a launch, stops and retires the process, and
// fails whatever still waits.

#include "runtime/supervisor/runtime_client.h"
#include "support/runtime_client_fixture.h"
#include "support/fake_clock.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;
using json = nlohmann::ordered_json;

namespace {

// Expected text for every request that fails because the client is closing; it is compared
// exactly, so the client's wording must match character for character.
const QString closingText = QStringLiteral("Brimlo 隧道运行时连接正在关闭");

} // namespace

// Each private slot is one test case; the client runs on a FakeClock, so its timers fire only when
// the test advances the clock.
class RuntimeClientCloseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closeWaitsForPendingLaunch();
    void closeReportsTheFirstFailureAndFailsWaitingRequests();
};

void RuntimeClientCloseTest::closeWaitsForPendingLaunch() {
    FakeRuntimeScript script;
    // Lets the scripted runtime accept requests before initialize, so the stop that close sends is
    // answered instead of refused.
    script.use(object({{"allow_uninitialized", true}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);

    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    // Called while the launch for initialize is still pending, so close has to wait behind it
    // instead of failing at once.
    auto closed = track(client.close());
    QVERIFY(!initialized->finished);
    QVERIFY(!closed->finished);
    QVERIFY(client.isClosing());

    WAIT_FINISHED(closed);
    QVERIFY2(closed->succeeded(), qPrintable(closed->errorText()));
    // The pending initialize is never sent to the process; it fails with the closing text.
    QCOMPARE(initialized->errorText(), closingText);
    // The launched process got "stop" instead of the initialize, then ended with its input.
    QCOMPARE(script.events(), (QStringList{QStringLiteral("start --runtime"), QStringLiteral("request 1 stop"),
                                           QStringLiteral("input closed"), QStringLiteral("exit 0")}));
    QVERIFY(!client.currentPrivilege());

    // A second close on a closed client finishes synchronously and succeeds.
    auto again = track(client.close());
    QVERIFY(again->finished && again->succeeded());
    auto request = track(client.request(RuntimeMethod::status, std::nullopt));
    auto stop = track(client.stopTunnel());
    auto prepare = track(client.prepareForConnect());
    // After close, every entry point fails at once with the closing text instead of starting a
    // process.
    for (const QString &text : {request->errorText(), stop->errorText(), prepare->errorText()})
        QCOMPARE(text, closingText);
    // A single start proves that none of the calls after close launched again.
    QCOMPARE(script.count(QStringLiteral("start")), 1);
}

void RuntimeClientCloseTest::closeReportsTheFirstFailureAndFailsWaitingRequests() {
    FakeRuntimeScript script;
    // survive_input_close keeps the process alive after its input closes, and the hang rules leave
    // stop and sync unanswered, so close has to run through every time limit.
    script.use(object({{"survive_input_close", true},
                       {"rules", json::array({object({{"method", "stop"}, {"do", "hang"}}),
                                              object({{"method", "sync"}, {"do", "hang"}})})}}));
    FakeClock clock;
    RuntimeClient client(fakeRuntimePath(), clock);
    auto initialized = track(client.request(RuntimeMethod::initialize, json::object()));
    WAIT_FINISHED(initialized);
    auto waiting = track(client.request(RuntimeMethod::sync, std::nullopt));
    // Waits until sync (id 2) is in flight, so it is still waiting when close begins.
    WAIT_FOR(script.logged(QStringLiteral("request 2 sync")));

    auto closed = track(client.close());
    // close sends stop as request 3.
    WAIT_FOR(script.logged(QStringLiteral("request 3 stop")));
    // Unanswered stop, then a process that outlives its grace period and its termination wait.
    clock.advance(5000);
    // After 5000 ms the stop has timed out, but close still waits out the process's grace period.
    QVERIFY(!closed->finished);
    // 7000 ms more is the grace period plus the wait after termination, 12000 ms after the stop in
    // all.
    clock.advance(5000 + 2000);
    QVERIFY(closed->finished);
    // close reports the first failure, the stop timeout.
    QVERIFY(closed->errorAs<TimeoutError>());
    QCOMPARE(closed->errorText(), QStringLiteral("Brimlo 隧道运行时响应超时，请重试"));
    QVERIFY(waiting->finished);
    // A request that was already waiting fails with different words than requests refused during
    // closing.
    QCOMPARE(waiting->errorText(), QStringLiteral("Brimlo 隧道运行时连接已关闭"));
}

QTEST_GUILESS_MAIN(RuntimeClientCloseTest)
#include "tst_runtime_client_close.moc"
