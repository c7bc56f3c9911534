/*
 * Checks how RuntimeEventStream delivers. An event pushed from inside a listener waits until the
 * current event has reached every listener. A listener that throws, or cancels itself, does not
 * stop delivery to the others. A close during delivery ends the stream: later pushes are dropped,
 * each close callback runs once, and a late subscriber hears only the close.
 */
#include "runtime/session/runtime_event_stream.h"

#include <QTest>

#include <optional>

using namespace brimlo;

namespace {

// Error events act as numbered markers because their message carries the number, which the
// listeners log.
RuntimeEvent numbered(int number) { return RuntimeEvent::error(QString::number(number)); }

} // namespace

class RuntimeEventStreamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsCausedDuringDeliveryComeAfter();
    void faultyAndLeavingListenersDoNotDisturbOthers();
    void closingFollowsQueuedEventsAndEndsTheStream();
};

void RuntimeEventStreamTest::eventsCausedDuringDeliveryComeAfter() {
    RuntimeEventStream stream;
    QStringList first;
    QStringList second;
    // Pushes 2 while handling 1, yet "watching" still logs 1 before 2, so the nested push is held
    // until 1 has reached everyone.
    auto pushing = stream.subscribe([&](const RuntimeEvent &event) {
        first << event.message;
        if (event.message == u"1")
            stream.push(numbered(2));
    });
    auto watching = stream.subscribe([&](const RuntimeEvent &event) { second << event.message; });

    stream.push(numbered(1));
    stream.push(numbered(3));
    QCOMPARE(first, (QStringList{"1", "2", "3"}));
    QCOMPARE(second, (QStringList{"1", "2", "3"}));
}

void RuntimeEventStreamTest::faultyAndLeavingListenersDoNotDisturbOthers() {
    RuntimeEventStream stream;
    QStringList heard;
    std::optional<RuntimeEventSubscription> leaving;
    // Registered first, so delivery to the listeners after it only continues if its exception is
    // contained.
    auto throwing = stream.subscribe([](const RuntimeEvent &) { throw std::runtime_error("consumer bug"); });
    leaving = stream.subscribe([&](const RuntimeEvent &event) {
        heard << QStringLiteral("leaving ") + event.message;
        // Cancels its own subscription mid-delivery: it hears 1 but not 2, while "staying" still
        // gets 1 in the same round.
        leaving->cancel();
    });
    auto staying = stream.subscribe([&](const RuntimeEvent &event) { heard << QStringLiteral("staying ") + event.message; });

    stream.push(numbered(1));
    stream.push(numbered(2));
    QCOMPARE(heard, (QStringList{"leaving 1", "staying 1", "staying 2"}));
    QVERIFY(!leaving->isActive());
    QVERIFY(staying.isActive());

    // Overwriting the subscription with an empty one ends it, so event 3 adds nothing to heard.
    staying = RuntimeEventSubscription();
    stream.push(numbered(3));
    QCOMPARE(heard.size(), 3);
}

void RuntimeEventStreamTest::closingFollowsQueuedEventsAndEndsTheStream() {
    RuntimeEventStream stream;
    QStringList log;
    auto subscription = stream.subscribe(
        [&](const RuntimeEvent &event) {
            log << event.message;
            if (event.message == u"1") {
                stream.close();
                stream.push(numbered(2)); // after the close: dropped
            }
        },
        [&] { log << QStringLiteral("closed"); });

    stream.push(numbered(1));
    QVERIFY(stream.isClosed());
    stream.push(numbered(3));
    // A second close on a closed stream must not run the close callback again, so the log holds
    // one "closed".
    stream.close();
    QCOMPARE(log, (QStringList{"1", "closed"}));
    QVERIFY(!subscription.isActive());

    // Subscribing to a closed stream runs only the close callback, immediately.
    auto late = stream.subscribe([&](const RuntimeEvent &) { log << QStringLiteral("late event"); },
                                 [&] { log << QStringLiteral("late closed"); });
    QCOMPARE(log, (QStringList{"1", "closed", "late closed"}));
}

QTEST_GUILESS_MAIN(RuntimeEventStreamTest)
#include "tst_runtime_event_stream.moc"
