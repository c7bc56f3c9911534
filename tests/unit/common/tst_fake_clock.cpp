/*
 * Tests FakeClock, a simulated clock whose timers fire only when advance() moves time past their
 * due times. During each callback nowMs() reads that timer's due time, not the end of the advance.
 * Dropping the handle that startTimer returns cancels the timer. Callbacks may arm new timers, and
 * these fire within the same advance if they fall due inside it.
 */
#include "support/fake_clock.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class FakeClockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timersFireInDueOrderAtTheirDueTime() {
        FakeClock clock;
        QStringList log;
        // logAt(name) returns a callback that records the name and the clock time at which it ran,
        // e.g. "early@10".
        auto logAt = [&](const QString &name) { return [&clock, &log, name] { log << name + "@" + QString::number(clock.nowMs()); }; };
        auto late = clock.startTimer(30, logAt("late"));
        auto early = clock.startTimer(10, logAt("early"));
        auto tieA = clock.startTimer(20, logAt("tieA"));
        // tieA and tieB are both due at 20, and the expected log has them fire in the order they
        // were started.
        auto tieB = clock.startTimer(20, logAt("tieB"));
        QCOMPARE(clock.pendingTimers(), 4);
        QCOMPARE(clock.nextTimerDelay(), 10);

        // advance(25) runs the timers due at 10, 20 and 20, each seeing its own due time, then
        // leaves the clock at 25 with late due 5 ms on.
        clock.advance(25);
        QCOMPARE(log, (QStringList{"early@10", "tieA@20", "tieB@20"}));
        QCOMPARE(clock.nowMs(), 25);
        QCOMPARE(clock.nextTimerDelay(), 5);
        clock.advance(5);
        QCOMPARE(log.last(), QStringLiteral("late@30"));
        QCOMPARE(clock.pendingTimers(), 0);
        // -1 means no timer is pending.
        QCOMPARE(clock.nextTimerDelay(), -1);
        // utcNow moves with the simulated time: it is 30 ms past its fixed starting point.
        QCOMPARE(clock.utcNow(), QDateTime::fromMSecsSinceEpoch(1'800'000'000'030LL, Qt::UTC));
    }

    void droppingTheHandleCancelsTheTimer() {
        FakeClock clock;
        bool fired = false;
        auto handle = clock.startTimer(10, [&fired] { fired = true; });
        // Resetting the handle removes the timer from the pending set at once, not when it would
        // have fired.
        handle.reset();
        QCOMPARE(clock.pendingTimers(), 0);
        clock.advance(20);
        QVERIFY(!fired);

        // A handle that outlives its clock is harmless.
        auto clock2 = std::make_unique<FakeClock>();
        auto orphan = clock2->startTimer(10, [] {});
        clock2.reset();
        orphan.reset();
    }

    void timersArmedByACallbackFireWhenTheyFallInsideTheAdvance() {
        FakeClock clock;
        QList<qint64> firedAt;
        std::unique_ptr<TimerHandle> second;
        std::unique_ptr<TimerHandle> third;
        // first fires at 10 and arms second for 20, which still falls inside the 40 ms advance.
        // second then arms third for 20 + 50 = 70, so 70 - 40 = 30 ms remain.
        auto first = clock.startTimer(10, [&] {
            firedAt << clock.nowMs();
            second = clock.startTimer(10, [&] {
                firedAt << clock.nowMs();
                third = clock.startTimer(50, [&] { firedAt << clock.nowMs(); });
            });
        });
        clock.advance(40);
        QCOMPARE(firedAt, (QList<qint64>{10, 20}));
        QCOMPARE(clock.nextTimerDelay(), 30);
    }
};

QTEST_GUILESS_MAIN(FakeClockTest)
#include "tst_fake_clock.moc"
