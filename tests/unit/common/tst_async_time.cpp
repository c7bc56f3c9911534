#include <QTest>

// moc of Qt 6.4 cannot parse <concepts>, which <coroutine> pulls in.
#ifndef Q_MOC_RUN
#include "common/async_time.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "task_watch.h"
#endif

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// The task under a time-out: finishes with its gate and then notes that it ran to the end.
QCoro::Task<int> gatedWork(Completion<int> gate, std::shared_ptr<bool> ranToEnd) {
    const int value = co_await gate;
    *ranToEnd = true;
    co_return value;
}

QCoro::Task<void> gatedVoid(Completion<void> gate) {
    co_await gate;
}

} // namespace

class AsyncTimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sleepResumesWhenItsTimeHasPassed() {
        FakeClock clock;
        auto slept = watch(sleepFor(clock, 250));
        clock.advance(249);
        QVERIFY(!slept->finished);
        clock.advance(1);
        QVERIFY(slept->value);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void sleepOnTheSystemClockResumesOnTheEventLoop() {
        auto slept = watch(sleepFor(systemClock(), 0));
        // Even a zero sleep lets the caller's turn end before it resumes.
        QVERIFY(!slept->finished);
        QTRY_VERIFY(slept->finished);
        QVERIFY(slept->value);
    }

    void timeoutRacesTheTask_data() {
        QTest::addColumn<int>("settleAtMs"); // 0 = already finished when the wait starts
        QTest::addColumn<bool>("taskFails");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("error");
        QTest::newRow("value just in time") << 99 << false << false << QString();
        QTest::newRow("failure just in time") << 99 << true << false << QStringLiteral("boom");
        QTest::newRow("already finished") << 0 << false << false << QString();
        QTest::newRow("already failed") << 0 << true << false << QStringLiteral("boom");
        QTest::newRow("value too late") << 150 << false << true << QStringLiteral("等待超时");
        QTest::newRow("failure too late") << 150 << true << true << QStringLiteral("等待超时");
    }

    void timeoutRacesTheTask() {
        QFETCH(int, settleAtMs);
        QFETCH(bool, taskFails);
        QFETCH(bool, timedOut);
        QFETCH(QString, error);
        FakeClock clock;
        Completion<int> gate;
        auto settle = [gate, taskFails]() mutable {
            if (taskFails)
                gate.fail(StateError(QStringLiteral("boom")));
            else
                gate.complete(7);
        };
        auto ranToEnd = std::make_shared<bool>(false);
        std::unique_ptr<TimerHandle> settleTimer;
        if (settleAtMs == 0)
            settle();
        else
            settleTimer = clock.startTimer(settleAtMs, settle);

        auto outcome = watch(withTimeout(clock, 100, gatedWork(gate, ranToEnd), QStringLiteral("等待超时")));
        clock.advance(200);

        QVERIFY(outcome->finished);
        QCOMPARE(outcome->timedOut, timedOut);
        QCOMPARE(outcome->error, error);
        if (error.isEmpty())
            QCOMPARE(outcome->value, std::optional<int>(7));
        else
            QVERIFY(!outcome->value);
        // The task ran to its end even after the wait gave up, and no timer is left behind.
        QCOMPARE(*ranToEnd, !taskFails);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void timeoutFiresExactlyWhenDue() {
        FakeClock clock;
        Completion<void> gate;
        auto outcome = watch(withTimeout(clock, 5000, gatedVoid(gate), QStringLiteral("停止超时")));
        clock.advance(4999);
        QVERIFY(!outcome->finished);
        clock.advance(1);
        QVERIFY(outcome->timedOut);
        QCOMPARE(outcome->error, QStringLiteral("停止超时"));

        // A late completion of the abandoned task is dropped.
        gate.complete();
        QVERIFY(outcome->timedOut);
        QVERIFY(!outcome->value);
    }
};

QTEST_GUILESS_MAIN(AsyncTimeTest)
#include "tst_async_time.moc"
