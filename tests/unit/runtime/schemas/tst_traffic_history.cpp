// The 60-second speed window: appending status samples, merging reply histories, and keeping
// the same object when nothing changed.

#include "runtime/schemas/traffic_history.h"

#include <QTest>

using namespace brimlo;


// Tests mergeTrafficHistory, which combines the stored history, the latest status and an optional
// reply history into a new TrafficHistory. Each sample's upload speed tags its origin, so describe
// shows both the instant and the source of every kept sample. The table rows show the rules. A
// reply sample replaces a stored one at the same instant, and a status sample replaces a reply
// sample. Only samples up to 60 s older than the newest are kept, with at most 60 in all. History
// is kept only while connected or disconnecting. isSameObject checks that an unchanged merge
// returns the stored object and that every empty result is the shared empty constant.
class TrafficHistoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window_data();
    void window();
    void identityIsKept();
};

namespace {

// Upload speed tells where a sample came from: 1 current, 2 reply, 3 status.
TrafficSample sample(qint64 ms, qint64 source) {
    // The download speed is always 0 because only the instant and the upload tag matter.
    return TrafficSample{QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), source, 0};
}

QList<TrafficSample> samples(const QList<qint64> &instants, qint64 source) {
    QList<TrafficSample> list;
    for (const qint64 ms : instants)
        list.append(sample(ms, source));
    return list;
}

QList<qint64> range(qint64 from, qint64 step, int count) {
    QList<qint64> instants;
    for (int i = 0; i < count; ++i)
        instants.append(from + step * i);
    return instants;
}

// A negative ms leaves sampledAt unset, so the status contributes no sample. The upload speed of 3
// tags any sample that the status does contribute.
ConnectionStatus statusAt(qint64 ms, ConnectionPhase phase = ConnectionPhase::connected) {
    ConnectionStatus status;
    status.phase = phase;
    if (ms >= 0)
        status.sampledAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    status.uploadSpeed = 3;
    return status;
}

TrafficHistory historyOf(const QList<qint64> &instants) {
    // The status has no instant and the phase is connected, so the result holds exactly the given
    // instants, tagged 1.
    return mergeTrafficHistory(TrafficHistory::empty(), statusAt(-1), samples(instants, 1));
}

// "1000c 2000r 3000s", the instants and sources of a history.
QString describe(const TrafficHistory &history) {
    QStringList parts;
    for (const TrafficSample &entry : history.samples())
        parts << QString::number(entry.sampledAt.toMSecsSinceEpoch()) + QLatin1Char(" crs"[entry.uploadSpeed]);
    return parts.join(QLatin1Char(' '));
}

// describeRange(1000, 1000, 59, 'c') gives "1000c 2000c … 59000c".
QString describeRange(qint64 from, qint64 step, int count, char source) {
    QStringList parts;
    for (const qint64 ms : range(from, step, count))
        parts << QString::number(ms) + QLatin1Char(source);
    return parts.join(QLatin1Char(' '));
}

} // namespace

void TrafficHistoryTest::window_data() {
    QTest::addColumn<QList<qint64>>("current");
    QTest::addColumn<bool>("withReply");
    QTest::addColumn<QList<qint64>>("reply");
    QTest::addColumn<qint64>("status"); // -1: the status carries no instant
    QTest::addColumn<ConnectionPhase>("phase");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("sameObject");
    const QList<qint64> none;
    const auto connected = ConnectionPhase::connected;

    QTest::newRow("append: newer status sample")
        << QList<qint64>{1000, 2000} << false << none << qint64(3000) << connected << "1000c 2000c 3000s" << false;
    // Disconnecting still counts as observing, so the sample is appended.
    QTest::newRow("append while disconnecting")
        << QList<qint64>{1000} << false << none << qint64(2000) << ConnectionPhase::disconnecting << "1000c 2000s" << false;
    QTest::newRow("append: no status instant keeps the object")
        << QList<qint64>{1000} << false << none << qint64(-1) << connected << "1000c" << true;
    // A status instant that is not newer than the last stored one adds nothing, and the stored
    // object is returned.
    QTest::newRow("append: same instant keeps the object")
        << QList<qint64>{1000, 2000} << false << none << qint64(2000) << connected << "1000c 2000c" << true;
    QTest::newRow("append: older instant keeps the object")
        << QList<qint64>{1000, 2000} << false << none << qint64(1500) << connected << "1000c 2000c" << true;
    // 63000 − 2000 = 61000 ms exceeds the 60 s window, so only the status sample survives.
    QTest::newRow("append: 61 s later drops everything stored")
        << QList<qint64>{1000, 2000} << false << none << qint64(63000) << connected << "63000s" << false;
    // 62000 − 2000 is exactly 60000 ms, so 2000 is kept while 1000, at 61000 ms old, is dropped.
    // The window boundary is inclusive.
    QTest::newRow("append: exactly 60 s old stays")
        << QList<qint64>{1000, 2000} << false << none << qint64(62000) << connected << "2000c 62000s" << false;
    // Sixty stored samples from 0 to 59000 all lie within 60 s of 59500. The 60-sample cap
    // therefore drops the sample at 0 to make room for the status sample.
    QTest::newRow("append: full window keeps the newest 59")
        << range(0, 1000, 60) << false << none << qint64(59500) << connected
        << describeRange(1000, 1000, 59, 'c') + " 59500s" << false;
    QTest::newRow("append to an empty window")
        << none << false << none << qint64(5000) << connected << "5000s" << false;

    // The reply sample at 2000 overrides the stored one, and the status sample at 3000 overrides
    // the reply sample.
    QTest::newRow("merge: reply replaces current, status replaces reply")
        << QList<qint64>{1000, 2000} << true << QList<qint64>{2000, 3000} << qint64(3000) << connected
        << "1000c 2000r 3000s" << false;
    QTest::newRow("merge: reply fills in older samples")
        << QList<qint64>{5000} << true << QList<qint64>{1000, 3000} << qint64(-1) << connected << "1000r 3000r 5000c"
        << false;
    // The newest instant, 62000, sets the window: 1000 is 61000 ms old and is dropped, while 2000
    // is exactly 60000 ms old and stays.
    QTest::newRow("merge: window counts from the newest key")
        << QList<qint64>{1000, 2000} << true << QList<qint64>{61000} << qint64(62000) << connected
        << "2000c 61000r 62000s" << false;
    // Eighty samples spanning 39.5 s all fit the time window. The cap keeps the newest 60: the 20
    // stored samples from 10000 and all 40 reply samples.
    QTest::newRow("merge: at most the newest 60")
        << range(0, 500, 40) << true << range(20000, 500, 40) << qint64(-1) << connected
        << describeRange(10000, 500, 20, 'c') + " " + describeRange(20000, 500, 40, 'r') << false;
    QTest::newRow("merge: nothing at all")
        << none << true << none << qint64(-1) << connected << "" << true;
    QTest::newRow("merge: only the status sample")
        << none << true << none << qint64(4000) << connected << "4000s" << false;

    // Connecting clears the stored history instead of appending, so the object changes.
    QTest::newRow("not observing: connecting")
        << QList<qint64>{1000} << false << none << qint64(2000) << ConnectionPhase::connecting << "" << false;
    QTest::newRow("not observing: disconnected with a reply")
        << QList<qint64>{1000} << true << QList<qint64>{1500} << qint64(2000) << ConnectionPhase::disconnected << ""
        << false;
}

void TrafficHistoryTest::window() {
    QFETCH(QList<qint64>, current);
    QFETCH(bool, withReply);
    QFETCH(QList<qint64>, reply);
    QFETCH(qint64, status);
    QFETCH(ConnectionPhase, phase);
    QFETCH(QString, expected);
    QFETCH(bool, sameObject);

    const TrafficHistory before = historyOf(current);
    const std::optional<QList<TrafficSample>> replyHistory =
        withReply ? std::optional(samples(reply, 2)) : std::nullopt;
    // replyHistory is empty unless withReply is set, so "append" rows test the status path alone.
    const TrafficHistory after = mergeTrafficHistory(before, statusAt(status, phase), replyHistory);
    QCOMPARE(describe(after), expected);
    QCOMPARE(after.isSameObject(before), sameObject);
}

void TrafficHistoryTest::identityIsKept() {
    // Equal content merged again stays the same object, and every empty window is the one constant.
    const TrafficHistory stored = historyOf({1000, 2000});
    // The reply equals the stored content, so the merge returns the stored object rather than a
    // copy.
    const TrafficHistory again = mergeTrafficHistory(stored, statusAt(-1), samples({1000, 2000}, 1));
    QVERIFY(again.isSameObject(stored));

    // A disconnected phase empties the history, and the result is the shared empty instance.
    const TrafficHistory emptied = mergeTrafficHistory(stored, statusAt(3000, ConnectionPhase::disconnected), std::nullopt);
    QVERIFY(emptied.isEmpty());
    QVERIFY(emptied.isSameObject(TrafficHistory::empty()));
    // A default-constructed history is also that shared empty instance.
    QVERIFY(TrafficHistory().isSameObject(TrafficHistory::empty()));
}

QTEST_GUILESS_MAIN(TrafficHistoryTest)
#include "tst_traffic_history.moc"
