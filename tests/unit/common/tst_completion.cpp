/*
 * Tests Completion, a one-shot slot that coroutines co_await and that is settled by complete() or
 * fail(). Each waiter is wrapped with watch(), which records its value, error, finish and timeout
 * state for the checks. The cases show that waiters resume synchronously inside complete() in the
 * order they started awaiting, that only the first outcome is accepted, and that later waiters get
 * it at once. A void slot carries failures, timeouts included, the same way.
 */
#include <QTest>

// moc of Qt 6.4 cannot parse <concepts>, which <coroutine> pulls in.
#ifndef Q_MOC_RUN
#include "common/completion.h"
#include "task_watch.h"
#endif

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Logs its name only after the slot resumes it, so the log order is the resume order. The slot is
// taken by value, and completing the test's own slot still resumes it, so copies of a Completion
// share one outcome.
QCoro::Task<int> awaitAndLog(Completion<int> slot, QStringList *log, QString name) {
    const int value = co_await slot;
    *log << name;
    co_return value;
}

} // namespace

class CompletionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitersResumeInsideCompleteInTheOrderTheyCame() {
        Completion<int> slot;
        QStringList log;
        auto first = watch(awaitAndLog(slot, &log, "first"));
        auto second = watch(awaitAndLog(slot, &log, "second"));
        QVERIFY(!slot.isDone());
        QVERIFY(log.isEmpty());

        // complete() returns true for the first outcome, and both waiters have already run and
        // logged by the time it returns.
        QVERIFY(slot.complete(4));
        QCOMPARE(log, (QStringList{"first", "second"}));
        QCOMPARE(first->value, std::optional<int>(4));
        QCOMPARE(second->value, std::optional<int>(4));
    }

    void onlyTheFirstOutcomeCounts_data() {
        QTest::addColumn<bool>("failFirst");
        QTest::newRow("value then failure") << false;
        QTest::newRow("failure then value") << true;
    }

    void onlyTheFirstOutcomeCounts() {
        QFETCH(bool, failFirst);
        Completion<int> slot;
        auto early = watch(passGate<int>(slot));
        if (failFirst) {
            QVERIFY(slot.fail(StateError(QStringLiteral("first"))));
            // Once failed, the slot rejects a value: complete() returns false and the failure
            // stands.
            QVERIFY(!slot.complete(2));
        } else {
            QVERIFY(slot.complete(1));
            QVERIFY(!slot.fail(StateError(QStringLiteral("second"))));
            QVERIFY(!slot.complete(2));
        }
        // Waiters that come after the outcome get it at once.
        auto late = watch(passGate<int>(slot));
        for (const auto &outcome : {early, late}) {
            QVERIFY(outcome->finished);
            // An empty error string marks success; in the failFirst row the value stays empty
            // instead.
            QCOMPARE(outcome->error, failFirst ? QStringLiteral("first") : QString());
            QCOMPARE(outcome->value, failFirst ? std::optional<int>() : std::optional<int>(1));
        }
    }

    void voidCompletionCarriesFailures() {
        Completion<void> done;
        auto waiter = watch(passGate<void>(done));
        // fail() also takes an exception_ptr; a TimeoutError sets timedOut on the watch record as
        // well as its message.
        QVERIFY(done.fail(std::make_exception_ptr(TimeoutError(QStringLiteral("late")))));
        QVERIFY(waiter->timedOut);
        QCOMPARE(waiter->error, QStringLiteral("late"));
        // A slot that has already failed refuses completion, just as the int slot does.
        QVERIFY(!done.complete());

        Completion<void> ok;
        auto succeeded = watch(passGate<void>(ok));
        QVERIFY(ok.complete());
        // For a void slot, value being set is the only sign of success.
        QVERIFY(succeeded->value);
    }
};

QTEST_GUILESS_MAIN(CompletionTest)
#include "tst_completion.moc"
