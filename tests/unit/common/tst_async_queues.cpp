/*
 * Tests three queues of coroutine actions by feeding each one actions whose bodies finish only
 * when the test completes or fails their gate, then opening the gates one at a time. Every
 * returned task is wrapped in watch, and all resumption here is synchronous, so each assertion
 * placed right after a gate call already sees its effects on the queue and the callers. Actions
 * records which bodies the queue actually started, and that list is the main evidence for skipping
 * and ordering.
 */
#include <QTest>

// moc of Qt 6.4 cannot parse <concepts>, which <coroutine> pulls in.
#ifndef Q_MOC_RUN
#include "common/latest_only_queue.h"
#include "common/serial_queue.h"
#include "common/ticket_queue.h"
#include "task_watch.h"

#include <map>
#endif

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Named actions that record when they start and finish when the test opens their gate.
template <typename T>
struct Actions {
    // Names are appended when the queue invokes a body, not when it is queued, so the list shows
    // start order.
    QStringList started;
    // std::map::emplace keeps an existing entry, so reusing a name keeps its first gate.
    std::map<QString, Completion<T>> gates;

    // The returned action captures this, so the Actions object must outlive every queue call made
    // with it.
    std::function<QCoro::Task<T>()> gated(const QString &name) {
        gates.emplace(name, Completion<T>());
        return [this, name] {
            started << name;
            return passGate<T>(gates.at(name));
        };
    }
};

// An already finished task for actions that do all their work before returning.
QCoro::Task<void> finished() {
    co_return;
}

// For example, failure("a") carries the message "a failed", which the tests compare against.
StateError failure(const QString &name) {
    return StateError(name + QStringLiteral(" failed"));
}

} // namespace

class AsyncQueuesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only a starts at first; failing a reaches a's caller alone and lets b start, then b's value
    // 2 lets c start.
    void serialActionsRunOneAtATimeAndFailuresStayWithTheirCaller() {
        SerialQueue queue;
        Actions<int> actions;
        auto a = watch(queue.run(actions.gated("a")));
        auto b = watch(queue.run(actions.gated("b")));
        auto c = watch(queue.run(actions.gated("c")));
        QCOMPARE(actions.started, QStringList{"a"});
        QVERIFY(queue.isBusy());

        actions.gates.at("a").fail(failure("a"));
        QCOMPARE(a->error, QStringLiteral("a failed"));
        QVERIFY(!b->finished);
        QCOMPARE(actions.started, (QStringList{"a", "b"}));

        actions.gates.at("b").complete(2);
        QCOMPARE(b->value, std::optional<int>(2));
        QCOMPARE(actions.started, (QStringList{"a", "b", "c"}));
        QVERIFY(!c->finished);

        actions.gates.at("c").complete(3);
        QCOMPARE(c->value, std::optional<int>(3));
        QVERIFY(!queue.isBusy());
    }

    // Outer queues inner from inside its own body; inner must wait until outer's task ends, hence
    // "outer ends" is logged before "inner". Both are done by the time watch returns because
    // finished() completes at once.
    void serialActionQueuedFromInsideAnActionWaitsForIt() {
        SerialQueue queue;
        QStringList log;
        std::shared_ptr<Watched<void>> inner;
        auto outer = [&]() -> QCoro::Task<void> {
            log << "outer starts";
            auto innerAction = [&log]() -> QCoro::Task<void> {
                log << "inner";
                return finished();
            };
            inner = watch(queue.run(innerAction));
            log << "outer ends";
            return finished();
        };
        auto result = watch(queue.run(outer));
        QVERIFY(result->value);
        QVERIFY(inner->value);
        QCOMPARE(log, (QStringList{"outer starts", "outer ends", "inner"}));
    }

    // Drain on an empty queue finishes immediately. Queued between a and b, it finishes when a
    // ends, even though a failed, while b keeps waiting.
    void drainWaitsForEverythingQueuedBeforeIt() {
        SerialQueue queue;
        QVERIFY(watch(queue.drain())->finished);

        Actions<int> actions;
        auto a = watch(queue.run(actions.gated("a")));
        auto drained = watch(queue.drain());
        auto b = watch(queue.run(actions.gated("b")));
        QVERIFY(!drained->finished);

        actions.gates.at("a").fail(failure("a"));
        QVERIFY(drained->value);
        QVERIFY(!b->finished);
        actions.gates.at("b").complete(2);
        QCOMPARE(b->value, std::optional<int>(2));
    }

    // After the queue is destroyed, the running a still delivers 1, but the waiting b fails with
    // "serial queue closed" and its body never starts.
    void waitingActionsFailWhenTheQueueIsDestroyed() {
        auto queue = std::make_unique<SerialQueue>();
        Actions<int> actions;
        auto a = watch(queue->run(actions.gated("a")));
        auto b = watch(queue->run(actions.gated("b")));
        queue.reset();

        actions.gates.at("a").complete(1);
        QCOMPARE(a->value, std::optional<int>(1));
        QVERIFY(b->stateError);
        QCOMPARE(b->error, QStringLiteral("serial queue closed"));
        QCOMPARE(actions.started, QStringList{"a"});
    }

    // Results are nested optionals: the outer one set by watch, the inner one empty when the
    // action was skipped. When a finishes, b has already been overtaken by c, so b ends empty
    // without starting and c starts.
    void latestOnlySkipsActionsOvertakenWhileWaiting() {
        LatestOnlyQueue queue;
        Actions<int> actions;
        auto a = watch(queue.run(actions.gated("a")));
        auto b = watch(queue.run(actions.gated("b")));
        auto c = watch(queue.run(actions.gated("c")));
        QCOMPARE(queue.latest(), 3);
        QVERIFY(queue.isLatest(3));

        actions.gates.at("a").complete(1);
        QCOMPARE(a->value, std::optional<std::optional<int>>(1));
        QVERIFY(b->finished);
        QCOMPARE(b->value, std::make_optional(std::optional<int>()));
        QCOMPARE(actions.started, (QStringList{"a", "c"}));

        actions.gates.at("c").complete(3);
        QCOMPARE(c->value, std::optional<std::optional<int>>(3));
    }

    // For void actions the value is true when the body ran and false when it was skipped. A
    // failing a or c does not stop d from running later.
    void latestOnlyReportsWhetherVoidActionsRanAndKeepsGoingAfterFailure() {
        LatestOnlyQueue queue;
        Actions<void> actions;
        auto a = watch(queue.run(actions.gated("a")));
        auto b = watch(queue.run(actions.gated("b")));
        auto c = watch(queue.run(actions.gated("c")));

        actions.gates.at("a").fail(failure("a"));
        QCOMPARE(a->error, QStringLiteral("a failed"));
        QCOMPARE(b->value, std::optional<bool>(false));
        actions.gates.at("c").fail(failure("c"));
        QCOMPARE(c->error, QStringLiteral("c failed"));

        auto d = watch(queue.run(actions.gated("d")));
        actions.gates.at("d").complete();
        QCOMPARE(d->value, std::optional<bool>(true));
        QCOMPARE(actions.started, (QStringList{"a", "c", "d"}));
    }

    // Each row takes some tickets, then runs one outside 1..issued; with none issued, even ticket
    // 1 is refused.
    void ticketsOutsideTheIssuedRangeAreRefused_data() {
        QTest::addColumn<int>("issued");
        QTest::addColumn<int>("ticket");
        QTest::newRow("zero") << 2 << 0;
        QTest::newRow("negative") << 2 << -1;
        QTest::newRow("above issued") << 2 << 3;
        QTest::newRow("none issued") << 0 << 1;
    }

    // The refusal is an InvalidArgumentError naming "ticket"; the action is not called, and
    // applied and issued stay as they were.
    void ticketsOutsideTheIssuedRangeAreRefused() {
        QFETCH(int, issued);
        QFETCH(int, ticket);
        TicketQueue queue;
        for (int i = 0; i < issued; ++i)
            queue.takeTicket();
        bool ran = false;
        auto refused = watch(queue.run(ticket, [&ran] { ran = true; }));
        QVERIFY(refused->invalidArgument);
        QCOMPARE(refused->argumentName, QStringLiteral("ticket"));
        QCOMPARE(refused->error, QStringLiteral("ticket out of range"));
        QVERIFY(!ran);
        QCOMPARE(queue.applied(), 0);
        QCOMPARE(queue.issued(), issued);

        // The refusal leaves the queue usable.
        const qint64 next = queue.takeTicket();
        // A plain action finishes synchronously, so value is already true here.
        QCOMPARE(watch(queue.run(next, [&ran] { ran = true; }))->value, std::optional<bool>(true));
        QVERIFY(ran);
    }

    void ticketSkipRules_data() {
        QTest::addColumn<int>("issued");
        QTest::addColumn<QList<int>>("tickets");
        QTest::addColumn<QList<bool>>("ran");
        QTest::addColumn<int>("applied");
        // With 3 issued, tickets 1 and 2 are skipped and only 3 runs, leaving applied at 3. Ticket
        // 1 run twice runs only once. Ticket 1 after ticket 2 is skipped, leaving applied at 2.
        QTest::newRow("only the newest ticket runs") << 3 << QList<int>{1, 2, 3} << QList<bool>{false, false, true} << 3;
        QTest::newRow("a ticket runs once") << 1 << QList<int>{1, 1} << QList<bool>{true, false} << 1;
        QTest::newRow("older after newest") << 2 << QList<int>{2, 1} << QList<bool>{true, false} << 2;
    }

    void ticketSkipRules() {
        QFETCH(int, issued);
        QFETCH(QList<int>, tickets);
        QFETCH(QList<bool>, ran);
        QFETCH(int, applied);
        TicketQueue queue;
        for (int i = 0; i < issued; ++i)
            queue.takeTicket();
        QList<int> applyOrder;
        QList<bool> results;
        for (int ticket : tickets) {
            // Each result is already set because the action is plain; value holds whether it ran.
            auto result = watch(queue.run(ticket, [&applyOrder, ticket] { applyOrder << ticket; }));
            QVERIFY(result->value);
            results << *result->value;
        }
        QCOMPARE(results, ran);
        QCOMPARE(queue.applied(), applied);
        // The expected order keeps only the tickets whose row says they ran.
        QList<int> expectedOrder;
        for (int i = 0; i < tickets.size(); ++i)
            if (ran[i])
                expectedOrder << tickets[i];
        QCOMPARE(applyOrder, expectedOrder);
    }

    // Applied reaches 1 as soon as a starts. The rule for b is applied only when a finishes, by
    // which time the third ticket exists, so b is skipped and c's start moves applied to 3.
    void ticketRuleIsCheckedWhenItsTurnComes() {
        TicketQueue queue;
        Actions<void> actions;
        const qint64 first = queue.takeTicket();
        auto a = watch(queue.run(first, actions.gated("a")));
        QCOMPARE(queue.applied(), 1);

        // Queued while it was the newest, then overtaken before its turn.
        const qint64 second = queue.takeTicket();
        auto b = watch(queue.run(second, actions.gated("b")));
        const qint64 third = queue.takeTicket();
        auto c = watch(queue.run(third, actions.gated("c")));

        actions.gates.at("a").fail(failure("a"));
        QCOMPARE(a->error, QStringLiteral("a failed"));
        QCOMPARE(b->value, std::optional<bool>(false));
        QCOMPARE(queue.applied(), 3);
        actions.gates.at("c").complete();
        QCOMPARE(c->value, std::optional<bool>(true));
        QCOMPARE(actions.started, (QStringList{"a", "c"}));
    }
};

// The test class is declared in this file, so its moc output must be included here.
QTEST_GUILESS_MAIN(AsyncQueuesTest)
#include "tst_async_queues.moc"
