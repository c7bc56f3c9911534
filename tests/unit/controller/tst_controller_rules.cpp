// The controller's small rules: access back-off, status merge, the event queue, route choice.

#include "controller/access_backoff.h"
#include "controller/event_queue.h"
#include "controller/route_choice.h"
#include "controller/status_merge.h"

#include <QTest>

using namespace brimlo;

// QList<int> is registered as a metatype so that QTest data rows can hold the expected delay
// lists.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Builds a status that carries only a phase and, when one is given, a UTC sample time taken from
// epoch milliseconds. Without a time, sampledAt keeps its default, which the untimed merge case
// below depends on.
ConnectionStatus status(ConnectionPhase phase, std::optional<qint64> sampledAtMs = std::nullopt) {
    ConnectionStatus result;
    result.phase = phase;
    if (sampledAtMs)
        result.sampledAt = QDateTime::fromMSecsSinceEpoch(*sampledAtMs, Qt::UTC);
    return result;
}

// Gives a response with only the uptime set, packed as a traffic sample. statusEvent below is the
// same except that it is packed as a status event, so describe can tell the two apart only by
// their prefix.
RuntimeEvent sample(qint64 uptime) {
    RuntimeResponse response;
    response.status.uptimeSeconds = uptime;
    return RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, response);
}

RuntimeEvent statusEvent(qint64 uptime) {
    RuntimeResponse response;
    response.status.uptimeSeconds = uptime;
    return RuntimeEvent::fromResponse(RuntimeEventKind::status, response);
}

// "s3" for a sample with uptime 3, "t3" for a status event, "e:x" for an error.
QStringList describe(const RuntimeEventQueue &queue) {
    // Entries are read in queue order, so each compared list checks both content and order. For
    // example, a status event with uptime 3 shows as "t3" and an error with message "6" shows as
    // "e:6".
    QStringList result;
    for (const QueuedRuntimeEvent &entry : queue.entries()) {
        switch (entry.event.kind) {
        case RuntimeEventKind::trafficSample:
            result << QStringLiteral("s%1").arg(entry.event.response->status.uptimeSeconds);
            break;
        case RuntimeEventKind::status:
            result << QStringLiteral("t%1").arg(entry.event.response->status.uptimeSeconds);
            break;
        case RuntimeEventKind::error:
            result << QStringLiteral("e:") + entry.event.message;
            break;
        }
    }
    return result;
}

} // namespace

class ControllerRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows follow one rule: start at retryAfter clamped to 1..30, double once per failed
    // attempt, and cap at 30. For 1 s this gives 1, 2, 4, 8, 16, then 32 capped to 30. For 12 s it
    // gives 12, 24, then 48 capped to 30. A value of 0 behaves like 1 and 90 behaves like 30.
    void accessRetryDelays_data() {
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<QList<int>>("delays"); // for 0 to 6 failed attempts
        QTest::newRow("5 s") << 5 << QList<int>{5, 10, 20, 30, 30, 30, 30};
        QTest::newRow("1 s") << 1 << QList<int>{1, 2, 4, 8, 16, 30, 30};
        QTest::newRow("30 s") << 30 << QList<int>{30, 30, 30, 30, 30, 30, 30};
        QTest::newRow("below range") << 0 << QList<int>{1, 2, 4, 8, 16, 30, 30};
        QTest::newRow("above range") << 90 << QList<int>{30, 30, 30, 30, 30, 30, 30};
        QTest::newRow("12 s jumps to 30") << 12 << QList<int>{12, 24, 30, 30, 30, 30, 30};
    }
    void accessRetryDelays() {
        QFETCH(int, retryAfter);
        QFETCH(QList<int>, delays);
        // The index into delays is the number of failed attempts, so row position 0 to 6 checks
        // each step of the doubling.
        for (int failed = 0; failed < delays.size(); ++failed)
            QCOMPARE(accessRetryDelaySeconds(retryAfter, failed), delays.at(failed));
    }

    // An in-flight phase holds out against the opposite answer and accepts the one it is heading
    // for. Connecting keeps itself on disconnected but takes connected, disconnecting keeps itself
    // on connected but takes disconnected, and a settled connected takes disconnected.
    void statusMerge_data() {
        QTest::addColumn<ConnectionPhase>("current");
        QTest::addColumn<ConnectionPhase>("incoming");
        QTest::addColumn<ConnectionPhase>("merged");
        QTest::newRow("connecting ignores disconnected")
            << ConnectionPhase::connecting << ConnectionPhase::disconnected << ConnectionPhase::connecting;
        QTest::newRow("connecting takes connected")
            << ConnectionPhase::connecting << ConnectionPhase::connected << ConnectionPhase::connected;
        QTest::newRow("disconnecting ignores connected")
            << ConnectionPhase::disconnecting << ConnectionPhase::connected << ConnectionPhase::disconnecting;
        QTest::newRow("disconnecting takes disconnected")
            << ConnectionPhase::disconnecting << ConnectionPhase::disconnected << ConnectionPhase::disconnected;
        QTest::newRow("connected takes stopped")
            << ConnectionPhase::connected << ConnectionPhase::disconnected << ConnectionPhase::disconnected;
    }
    void statusMerge() {
        QFETCH(ConnectionPhase, current);
        QFETCH(ConnectionPhase, incoming);
        QFETCH(ConnectionPhase, merged);
        // The incoming status is sampled at 2000 ms and the current one at 1000 ms, so the newer
        // one is merged in. Its uptime of 7 is kept even in the rows where the phase stays the
        // same.
        ConnectionStatus next = status(incoming, 2000);
        next.uptimeSeconds = 7;
        const ConnectionStatus result = mergeConnectionStatus(status(current, 1000), next);
        QCOMPARE(result.phase, merged);
        QCOMPARE(result.uptimeSeconds, 7);
    }

    void olderSampleKeepsTheCurrentStatus() {
        ConnectionStatus current = status(ConnectionPhase::connected, 2000);
        current.uptimeSeconds = 9;
        // The incoming status, sampled at 1999 ms, is older than the current one at 2000 ms, so
        // the whole current status, uptime 9 included, comes back unchanged.
        QCOMPARE(mergeConnectionStatus(current, status(ConnectionPhase::disconnected, 1999)), current);
        // Without a time on either side the incoming status counts.
        QCOMPARE(mergeConnectionStatus(status(ConnectionPhase::connected), status(ConnectionPhase::disconnected)).phase,
                 ConnectionPhase::disconnected);
    }

    void eventQueue() {
        RuntimeEventQueue queue;
        // Consecutive samples collapse into the newest.
        queue.push({1, sample(1)});
        // The second sample directly follows the first, so it replaces it and only "s2" is left.
        queue.push({1, sample(2)});
        QCOMPARE(describe(queue), QStringList({"s2"}));
        queue.push({1, statusEvent(3)});
        queue.push({1, sample(4)});
        // Odd values of i push status events and even values push errors. Together with s2, t3 and
        // s4 this fills the queue to the eight entries shown.
        for (int i = 5; i <= 9; ++i)
            queue.push({1, i % 2 ? statusEvent(i) : RuntimeEvent::error(QString::number(i))});
        QCOMPARE(describe(queue), QStringList({"s2", "t3", "s4", "t5", "e:6", "t7", "e:8", "t9"}));
        // Full: the oldest sample goes first.
        queue.push({2, statusEvent(10)});
        // The queue is full, so pushing t10 drops the oldest traffic sample, s2, even though t3 is
        // older than it.
        QCOMPARE(describe(queue), QStringList({"t3", "s4", "t5", "e:6", "t7", "e:8", "t9", "t10"}));
        queue.push({2, statusEvent(11)});
        // t11 drops the next oldest sample, s4, so the queue now holds no samples.
        QCOMPARE(describe(queue), QStringList({"t3", "t5", "e:6", "t7", "e:8", "t9", "t10", "t11"}));
        // Without samples, the oldest entry goes.
        queue.push({2, statusEvent(12)});
        // With no sample left to drop, t12 pushes out the oldest entry of any kind, t3.
        QCOMPARE(describe(queue), QStringList({"t5", "e:6", "t7", "e:8", "t9", "t10", "t11", "t12"}));
        // The front entry is t5, pushed with generation 1. Generations travel with the entries,
        // and taking one leaves 7 entries.
        QCOMPARE(queue.takeFirst()->generation, 1);
        QCOMPARE(queue.size(), 7);
    }

    // With no edge nodes listed, any entry node name is accepted, even an empty one. With edge-a
    // listed, only edge-a passes. The host slug must belong to a configured host whose third field
    // is true: tokyo passes, osaka has false, and paris is not configured at all.
    void routeApplicability_data() {
        QTest::addColumn<bool>("withNodes");
        QTest::addColumn<QString>("entryNode");
        QTest::addColumn<QString>("hostSlug");
        QTest::addColumn<bool>("applicable");
        QTest::newRow("no nodes, empty node name") << false << ""
                                                   << "tokyo" << true;
        QTest::newRow("no nodes, any node name") << false << "edge-z"
                                                 << "tokyo" << true;
        QTest::newRow("listed node") << true << "edge-a"
                                     << "tokyo" << true;
        QTest::newRow("unlisted node") << true << "edge-z"
                                       << "tokyo" << false;
        QTest::newRow("offline host") << true << "edge-a"
                                      << "osaka" << false;
        QTest::newRow("unknown host") << true << "edge-a"
                                      << "paris" << false;
    }
    void routeApplicability() {
        QFETCH(bool, withNodes);
        QFETCH(QString, entryNode);
        QFETCH(QString, hostSlug);
        QFETCH(bool, applicable);
        QList<EdgeNode> nodes;
        if (withNodes)
            nodes = {EdgeNode{QStringLiteral("edge-a"), std::nullopt, false}};
        // The configuration holds two hosts that differ only in name, slug and the third field,
        // the optional one-node list, an empty string and a default traffic usage.
        const RuntimeConfiguration configuration({Host{QStringLiteral("Tokyo"), QStringLiteral("tokyo"), true, 1},
                                                  Host{QStringLiteral("Osaka"), QStringLiteral("osaka"), false, 1}},
                                                 nodes, QString(), TrafficUsage{});
        QCOMPARE(isRouteApplicable(RouteChoice{entryNode, hostSlug}, configuration), applicable);
    }
};

QTEST_GUILESS_MAIN(ControllerRulesTest)
#include "tst_controller_rules.moc"
