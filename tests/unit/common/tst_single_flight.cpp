/*
 * Tests SingleFlight, which lets only one task run at a time per instance. A run() made while a
 * task is in flight joins it instead of starting another, and every caller gets the same outcome.
 * The slot is emptied before waiters resume, so a waiter may start afresh from its continuation.
 * Starter counts real starts and gives each started task a Completion gate that the test settles
 * by hand, while watch() captures each caller's outcome. Void tasks, tasks that finish at once,
 * starts that throw, and a SingleFlight destroyed mid-flight are covered too.
 */
#include <QTest>

// moc of Qt 6.4 cannot parse <concepts>, which <coroutine> pulls in.
#ifndef Q_MOC_RUN
#include "common/single_flight.h"
#include "task_watch.h"
#endif

#include <vector>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Counts starts and hands out one gate per started task.
template <typename T>
struct Starter {
    // Counts calls of the start function, i.e. tasks actually begun rather than joined.
    int starts = 0;
    // One gate per started task, in start order, so gates[0] settles the first task and gates[1]
    // the second.
    std::vector<Completion<T>> gates;

    std::function<QCoro::Task<T>()> start() {
        // Captures this, so the Starter must outlive every function it hands out.
        return [this] {
            ++starts;
            gates.emplace_back();
            return passGate<T>(gates.back());
        };
    }
};

struct AfterResume {
    bool resumed = false;
    // Starts as true so that a waiter which never resumed cannot pass the check for false.
    bool runningOnResume = true;
    std::shared_ptr<Watched<int>> restart;
};

// A waiter that, as soon as its flight ends, looks at the slot and starts again.
QCoro::Task<void> waitThenRestart(SingleFlight<int> *flight, std::function<QCoro::Task<int>()> start,
                                  std::shared_ptr<AfterResume> seen) {
    try {
        // Failures are swallowed so the restart happens after an error as well as after a value.
        co_await flight->run(start);
    } catch (const Failure &) {
    }
    seen->resumed = true;
    // This read happens in the waiter's continuation; false here proves the slot was emptied
    // before waiters resumed.
    seen->runningOnResume = flight->isRunning();
    seen->restart = watch(flight->run(start));
}

// Throws from inside the coroutine body. The unreachable co_return exists only to make this a
// coroutine.
QCoro::Task<int> failAtOnce() {
    throw StateError(QStringLiteral("boom"));
    co_return 0;
}

} // namespace

class SingleFlightTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinsTheRunningTaskAndSharesItsOutcome_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("value") << false;
        QTest::newRow("error") << true;
    }

    void joinsTheRunningTaskAndSharesItsOutcome() {
        QFETCH(bool, fails);
        SingleFlight<int> flight;
        Starter<int> starter;

        auto first = watch(flight.run(starter.start()));
        auto second = watch(flight.run(starter.start()));
        // The second run joined the first, so the start function ran only once.
        QCOMPARE(starter.starts, 1);
        QVERIFY(flight.isRunning());
        QVERIFY(!first->finished);
        QVERIFY(!second->finished);

        if (fails)
            starter.gates[0].fail(StateError(QStringLiteral("boom")));
        else
            starter.gates[0].complete(7);

        // The slot is already free when fail() or complete() returns.
        QVERIFY(!flight.isRunning());
        for (const auto &outcome : {first, second}) {
            QVERIFY(outcome->finished);
            if (fails) {
                QCOMPARE(outcome->error, QStringLiteral("boom"));
                QVERIFY(!outcome->value);
            } else {
                QCOMPARE(outcome->value, std::optional<int>(7));
            }
        }

        // The slot is free again: the next run starts a new task.
        auto third = watch(flight.run(starter.start()));
        QCOMPARE(starter.starts, 2);
        starter.gates[1].complete(8);
        QCOMPARE(third->value, std::optional<int>(8));
    }

    void slotIsEmptiedBeforeWaitersResume_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("value") << false;
        QTest::newRow("error") << true;
    }

    void slotIsEmptiedBeforeWaitersResume() {
        QFETCH(bool, fails);
        SingleFlight<int> flight;
        Starter<int> starter;
        auto seen = std::make_shared<AfterResume>();

        // Not awaited: it runs until it suspends inside flight->run, having started one task.
        waitThenRestart(&flight, starter.start(), seen);
        QCOMPARE(starter.starts, 1);
        if (fails)
            starter.gates[0].fail(StateError(QStringLiteral("boom")));
        else
            starter.gates[0].complete(1);

        QVERIFY(seen->resumed);
        QVERIFY(!seen->runningOnResume);
        // The waiter's new run started a second task instead of joining the finished one.
        QCOMPARE(starter.starts, 2);
        QVERIFY(flight.isRunning());
        // The restarted task waits on gates[1] until the test completes it.
        QVERIFY(!seen->restart->finished);
        starter.gates[1].complete(2);
        QCOMPARE(seen->restart->value, std::optional<int>(2));
        QVERIFY(!flight.isRunning());
    }

    void voidTasksJoinAndRelease() {
        SingleFlight<void> flight;
        Starter<void> starter;

        auto first = watch(flight.run(starter.start()));
        auto second = watch(flight.run(starter.start()));
        QCOMPARE(starter.starts, 1);
        starter.gates[0].complete();
        QVERIFY(first->value);
        QVERIFY(second->value);
        QVERIFY(!flight.isRunning());
    }

    void taskThatFinishesAtOnceLeavesTheSlotEmpty() {
        SingleFlight<int> flight;
        int starts = 0;
        auto ready = [&starts]() -> QCoro::Task<int> {
            ++starts;
            Completion<int> done;
            // The gate is settled before passGate awaits it, so the task ends without suspending.
            // The second run starting afresh with value 2 shows the slot was still released.
            done.complete(starts);
            return passGate<int>(done);
        };
        QCOMPARE(watch(flight.run(ready))->value, std::optional<int>(1));
        QVERIFY(!flight.isRunning());
        QCOMPARE(watch(flight.run(ready))->value, std::optional<int>(2));
    }

    void startThatThrowsFailsTheCallerAndFreesTheSlot() {
        SingleFlight<int> flight;
        // Not a coroutine: it throws when called, before any task exists, and run() must still
        // turn that into a failure of the caller's task.
        auto throwing = []() -> QCoro::Task<int> { throw StateError(QStringLiteral("cannot start")); };
        auto outcome = watch(flight.run(throwing));
        QCOMPARE(outcome->error, QStringLiteral("cannot start"));
        QVERIFY(!flight.isRunning());

        // failAtOnce throws from within the coroutine instead, and that path must also free the
        // slot.
        auto failed = watch(flight.run(&failAtOnce));
        QCOMPARE(failed->error, QStringLiteral("boom"));
        QVERIFY(!flight.isRunning());
    }

    void waitersGetTheOutcomeAfterTheSlotOwnerIsGone() {
        Starter<int> starter;
        auto flight = std::make_unique<SingleFlight<int>>();
        auto first = watch(flight->run(starter.start()));
        auto second = watch(flight->run(starter.start()));
        // The SingleFlight is destroyed while its task is pending; both waiters still receive 5
        // when the gate completes.
        flight.reset();
        starter.gates[0].complete(5);
        QCOMPARE(first->value, std::optional<int>(5));
        QCOMPARE(second->value, std::optional<int>(5));
    }
};

QTEST_GUILESS_MAIN(SingleFlightTest)
#include "tst_single_flight.moc"
