// The one-minute chart: its points, vertical range, read-out and label from the history and
// status, and the kernel panel telling the chart only when what it draws changed.

#include "screens/traffic/chart_data.h"
#include "runtime/schemas/traffic_history.h"
#include "screens/traffic/kernel_panel_view_model.h"
#include "support/controller_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// A fixed instant, so every sample time in these tests is this value plus an offset in
// milliseconds and no result depends on the real clock.
constexpr qint64 base = 1'800'000'000'000LL; // ms since the epoch

// TrafficSample is brace-built with the upload before the download, while this helper takes the
// download first, so callers name the download rate and may leave the upload at zero.
TrafficSample sampleAt(qint64 ms, qint64 down, qint64 up = 0) {
    return TrafficSample{QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()), up, down};
}

// The points as (x, y) pairs.
QList<QPointF> xy(const QList<ChartPoint> &points) {
    QList<QPointF> pairs;
    for (const ChartPoint &point : points)
        pairs.append(QPointF(point.x, point.y));
    return pairs;
}

// A flat minute of zero points, the newest carrying last.
QList<QPointF> flatMinute(double last) {
    QList<QPointF> pairs;
    for (int x = 0; x < 59; ++x)
        pairs.append(QPointF(x, 0));
    pairs.append(QPointF(59, last));
    return pairs;
}

// When sampledAtMs is empty the status keeps no sample time, which lets a row check that a
// connected status without one adds nothing at the newest point.
ConnectionStatus statusWith(ConnectionPhase phase, std::optional<qint64> sampledAtMs, qint64 down = 0, qint64 up = 0) {
    ConnectionStatus status;
    status.phase = phase;
    if (sampledAtMs)
        status.sampledAt = QDateTime::fromMSecsSinceEpoch(*sampledAtMs, QTimeZone::utc());
    status.downloadSpeed = down;
    status.uploadSpeed = up;
    return status;
}

// Builds a trafficSample event on a connected reply. Memory is a separate argument so a second
// push can differ in memory alone and show that the chart and rates stay quiet.
RuntimeEvent sampleEvent(qint64 sampledAtMs, qint64 down, qint64 up, qint64 memory = 0) {
    RuntimeResponse response = replyOf(ConnectionPhase::connected);
    response.status.sampledAt = QDateTime::fromMSecsSinceEpoch(sampledAtMs, QTimeZone::utc());
    response.status.downloadSpeed = down;
    response.status.uploadSpeed = up;
    response.status.memoryUsedBytes = memory;
    return RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, response);
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry sample lists and statuses as
// data-driven columns.
Q_DECLARE_METATYPE(QList<brimlo::TrafficSample>)
Q_DECLARE_METATYPE(brimlo::ConnectionStatus)

class ChartDataTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows expect the smallest power of two at or above the peak, never below 1024. For
    // example, 1025 gives 2048, and 1048577 (one byte over 2^20) gives 2^21 = 2097152.
    void top_data() {
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("top");
        QTest::newRow("nothing") << 0.0 << 1024.0;
        QTest::newRow("1000") << 1000.0 << 1024.0;
        QTest::newRow("1024") << 1024.0 << 1024.0;
        QTest::newRow("1025") << 1025.0 << 2048.0;
        QTest::newRow("2048") << 2048.0 << 2048.0;
        QTest::newRow("2049") << 2049.0 << 4096.0;
        QTest::newRow("a megabyte and one") << 1048577.0 << 2097152.0;
    }
    void top() {
        QFETCH(double, peak);
        QTEST(chartTop(peak), "top");
    }

    // The newest point sits at x = 59, and an older sample sits at 59 minus its age in seconds. An
    // empty history gives a flat minute of zeros. A connected or disconnecting status with a
    // sample time puts its rates at 59, while a disconnected status, or one without a time, leaves
    // 59 at zero. The top comes from the larger of the two peaks.
    void points_data() {
        QTest::addColumn<QList<TrafficSample>>("history");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<QList<QPointF>>("download");
        QTest::addColumn<QList<QPointF>>("upload");
        QTest::addColumn<double>("top");

        QTest::newRow("empty while disconnected: flat zero minute")
            << QList<TrafficSample>{} << statusWith(ConnectionPhase::disconnected, base, 900, 50) << flatMinute(0)
            << flatMinute(0) << 1024.0;
        QTest::newRow("empty while connected: the status at 59")
            << QList<TrafficSample>{} << statusWith(ConnectionPhase::connected, base, 1025, 300) << flatMinute(1025)
            << flatMinute(300) << 2048.0;
        QTest::newRow("empty while disconnecting: the status at 59")
            << QList<TrafficSample>{} << statusWith(ConnectionPhase::disconnecting, base, 10, 20) << flatMinute(10)
            << flatMinute(20) << 1024.0;
        QTest::newRow("empty while connected without a sample time")
            << QList<TrafficSample>{} << statusWith(ConnectionPhase::connected, std::nullopt, 5000, 5000)
            << flatMinute(0) << flatMinute(0) << 1024.0;
        QTest::newRow("one sample in the history")
            << QList<TrafficSample>{sampleAt(base, 1000, 10)} << statusWith(ConnectionPhase::connected, base + 5, 1, 1)
            << flatMinute(1000) << flatMinute(10) << 1024.0;
        // Against the newest sample at base+2000, base+1500 is 0.5 s old and lands at 58.5, and
        // base is 2 s old and lands at 57.
        QTest::newRow("samples placed by age against the newest")
            << QList<TrafficSample>{sampleAt(base, 100, 1), sampleAt(base + 1500, 200, 2), sampleAt(base + 2000, 300, 3)}
            << statusWith(ConnectionPhase::connected, base + 2000)
            << QList<QPointF>{{57, 100}, {58.5, 200}, {59, 300}} << QList<QPointF>{{57, 1}, {58.5, 2}, {59, 3}}
            << 1024.0;
        // The sample at base is 59.5 s older than the newest one, so it would fall at x = -0.5 and
        // is dropped. The sample at base+500 is 59 s old and lands exactly on 0.
        QTest::newRow("older than the axis is left out")
            << QList<TrafficSample>{sampleAt(base, 7, 7), sampleAt(base + 500, 8, 8), sampleAt(base + 59'500, 9, 9)}
            << statusWith(ConnectionPhase::connected, base + 59'500) << QList<QPointF>{{0, 8}, {59, 9}}
            << QList<QPointF>{{0, 8}, {59, 9}} << 1024.0;
        // The sample at base would fall at x = -1 and the one at base+2000 at x = 1. The point at
        // x = 0 is the halfway value between them: download (100+300)/2 = 200 and upload (10+30)/2
        // = 20.
        QTest::newRow("a sample left out carries the line to the edge")
            << QList<TrafficSample>{sampleAt(base, 100, 10), sampleAt(base + 2000, 300, 30), sampleAt(base + 60'000, 9, 9)}
            << statusWith(ConnectionPhase::connected, base + 60'000) << QList<QPointF>{{0, 200}, {1, 300}, {59, 9}}
            << QList<QPointF>{{0, 20}, {1, 30}, {59, 9}} << 1024.0;
        // An upload peak of 3000 outweighs every download value and lifts the top to 4096.
        QTest::newRow("upload peak sets the top")
            << QList<TrafficSample>{sampleAt(base, 10, 3000), sampleAt(base + 1000, 20, 5)}
            << statusWith(ConnectionPhase::connected, base + 1000) << QList<QPointF>{{58, 10}, {59, 20}}
            << QList<QPointF>{{58, 3000}, {59, 5}} << 4096.0;
    }
    // Each sample is merged through mergeTrafficHistory on a copy of the status that carries that
    // sample's time and rates. The first QCOMPARE proves the merge kept the list unchanged, so the
    // later checks test only chartSamples and chartData.
    void points() {
        QFETCH(QList<TrafficSample>, history);
        QFETCH(ConnectionStatus, status);
        TrafficHistory merged = TrafficHistory::empty();
        for (const TrafficSample &sample : history) {
            ConnectionStatus at = status;
            at.sampledAt = sample.sampledAt;
            at.downloadSpeed = sample.downloadSpeed;
            at.uploadSpeed = sample.uploadSpeed;
            merged = mergeTrafficHistory(merged, at, std::nullopt);
        }
        QCOMPARE(merged.samples(), history);
        const ChartData data = chartData(chartSamples(merged, status));
        QTEST(xy(data.download), "download");
        QTEST(xy(data.upload), "upload");
        QTEST(data.top, "top");
    }

    void gridAndLabels() {
        // The rows expect grid lines at quarters of the top and labels at its halves.
        QCOMPARE(chartGridValues(2048), (QList<double>{0, 512, 1024, 1536, 2048}));
        QCOMPARE(chartLabelValues(2048), (QList<double>{0, 1024, 2048}));
    }

    // 1000 B/s is 8000 bits and reads "8 Kbps"; 125 B/s is 1000 bits and reads "1 Kbps". The time
    // is HH:mm:ss in the zone passed in, and an index outside the points gives an empty string.
    void readout() {
        const ChartData data = chartData({sampleAt(base, 1000, 125), sampleAt(base + 1000, 0, 0)});
        const QTimeZone utc = QTimeZone::utc();
        const QString first = QDateTime::fromMSecsSinceEpoch(base, utc).toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(chartReadout(data, 0, utc), first + QStringLiteral("\n↓ 8 Kbps\n↑ 1 Kbps"));
        QVERIFY(chartReadout(data, 1, utc).endsWith(QStringLiteral("\n↓ 0 bps\n↑ 0 bps")));
        QCOMPARE(chartReadout(data, 2, utc), QString());
        QCOMPARE(chartReadout(data, -1, utc), QString());
        // Offsets show in the zone asked for.
        const QTimeZone plusEight(8 * 3600);
        QCOMPARE(chartReadout(data, 0, plusEight).left(8),
                 QDateTime::fromMSecsSinceEpoch(base, plusEight).toString(QStringLiteral("HH:mm:ss")));
    }

    // Only points that stand for a sample have a read-out: with one sample, only the newest.
    void readoutIndex_data() {
        QTest::addColumn<int>("samples");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("index");
        // With one sample the chart is a padded minute in which only point 59 stands for a sample,
        // so any x maps there. With none, -1 means there is no read-out.
        QTest::newRow("none: no read-out") << 0 << 59.0 << -1;
        QTest::newRow("one, pointer far left") << 1 << 3.0 << 59;
        QTest::newRow("one, on it") << 1 << 59.0 << 59;
        // Three samples one second apart sit at x = 57, 58 and 59 as indexes 0 to 2. An x of 57.4
        // is nearest 57, and 58.6 is nearest 59.
        QTest::newRow("three, nearest wins") << 3 << 57.4 << 0;
        QTest::newRow("three, between") << 3 << 58.6 << 2;
    }
    void readoutIndex() {
        QFETCH(int, samples);
        QFETCH(double, x);
        QList<TrafficSample> list;
        for (int i = 0; i < samples; ++i)
            list.append(sampleAt(base + i * 1000, 100));
        QTEST(int(chartReadoutIndex(chartData(list), x)), "index");
    }

    // 125000 B/s times 8 is 1,000,000 bits, which the name reads as 1 Mbps; the zero upload reads
    // 0 bps.
    void accessibleName() {
        QCOMPARE(chartAccessibleName(125'000, 0),
                 QStringLiteral("最近一分钟的实时网速图，下载 1 Mbps，上传 0 bps"));
    }

    // A full idle minute and the next one draw the same though every sample is new; a rate, a
    // point moved past the tolerance, a point more or a new top do not.
    void drawsTheSame_data() {
        QTest::addColumn<QList<TrafficSample>>("after");
        QTest::addColumn<bool>("same");
        // Builds 60 samples one second apart from start. Odd-numbered samples other than the last
        // are shifted later by jitter ms, and only the last carries lastDown.
        const auto minute = [](qint64 start, qint64 jitter, qint64 lastDown) {
            QList<TrafficSample> samples;
            for (int i = 0; i < 60; ++i)
                samples.append(sampleAt(start + i * 1000 + (i % 2 == 1 && i < 59 ? jitter : 0), i == 59 ? lastDown : 0));
            return samples;
        };
        QTest::newRow("the next minute, on the second") << minute(base + 1000, 0, 0) << true;
        // With a tolerance of 0.05 on the x axis, 40 ms of jitter moves points by 0.04 and still
        // counts as the same, while 60 ms moves them by 0.06 and does not.
        QTest::newRow("the next minute, 40 ms of jitter") << minute(base + 1000, 40, 0) << true;
        QTest::newRow("the next minute, 60 ms of jitter") << minute(base + 1000, 60, 0) << false;
        // Moving the newest sample 3 ms later makes the oldest one just over 59 s old, so it
        // leaves the axis. The result still draws the same.
        QTest::newRow("the oldest sample drifted out of the axis") << [&minute] {
            QList<TrafficSample> samples = minute(base + 1000, 0, 0);
            samples.last().sampledAt = samples.last().sampledAt.addMSecs(3);
            return samples;
        }() << true;
        QTest::newRow("a rate") << minute(base + 1000, 0, 1) << false;
        QTest::newRow("a higher top") << minute(base + 1000, 0, 5000) << false;
        // mid(1) drops the oldest sample, leaving 59, so the point count differs.
        QTest::newRow("a sample fewer") << minute(base + 1000, 0, 0).mid(1) << false;
    }
    void drawsTheSame() {
        QFETCH(QList<TrafficSample>, after);
        // The earlier minute is 60 idle samples starting at base; every case in the rows starts
        // one second later.
        QList<TrafficSample> before;
        for (int i = 0; i < 60; ++i)
            before.append(sampleAt(base + i * 1000, 0));
        QTEST(chartDrawsTheSame(chartData(before), chartData(after), 0.05), "same");
    }

    // The first idle minute grows a flat line to the left every second: nothing moves up or
    // down, so nothing animates. A rate, or a new top, does.
    void blendMoves_data() {
        QTest::addColumn<QList<TrafficSample>>("before");
        QTest::addColumn<QList<TrafficSample>>("after");
        QTest::addColumn<bool>("moves");
        const auto idle = [](int count, qint64 lastDown) {
            QList<TrafficSample> samples;
            for (int i = 0; i < count; ++i)
                samples.append(sampleAt(base + i * 1000, i == count - 1 ? lastDown : 0));
            return samples;
        };
        // With a tolerance of 10, a last rate of 9 does not move while 10 does, so a change equal
        // to the tolerance counts as a move. Going from an empty history to the first samples does
        // not move either.
        QTest::newRow("a flat line grows") << idle(3, 0) << idle(4, 0) << false;
        QTest::newRow("the first sample") << QList<TrafficSample>{} << idle(2, 0) << false;
        QTest::newRow("a rate under the tolerance") << idle(3, 0) << idle(4, 9) << false;
        QTest::newRow("a rate") << idle(3, 0) << idle(4, 10) << true;
        QTest::newRow("a new top") << idle(3, 0) << idle(4, 5000) << true;
        QTest::newRow("a rate falls away") << idle(3, 500) << idle(4, 0) << true;
    }
    void blendMoves() {
        QFETCH(QList<TrafficSample>, before);
        QFETCH(QList<TrafficSample>, after);
        QTEST(chartBlendMoves(chartData(before), chartData(after), 10), "moves");
    }

    void valueBetweenPoints_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        // The series runs from (57, 10) to (59, 30). Between the points the value is linear, so 58
        // gives 20; outside the ends it holds the end value. An empty series gives 0.
        QTest::newRow("before the first") << 0.0 << 10.0;
        QTest::newRow("on a point") << 57.0 << 10.0;
        QTest::newRow("halfway") << 58.0 << 20.0;
        QTest::newRow("after the last") << 60.0 << 30.0;
    }
    void valueBetweenPoints() {
        QFETCH(double, x);
        const QList<ChartPoint> series{{57, 10, {}}, {59, 30, {}}};
        QTEST(chartValueAt(series, x), "y");
        QCOMPARE(chartValueAt({}, x), 0.0);
    }

    // Polls that change nothing the chart draws (memory, connection count) leave it alone; a
    // new sample redraws it; a disconnected client hears nothing.
    void chartHearsOnlyItsOwnChanges() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        KernelPanelViewModel panel;
        panel.setContext(&context);
        QSignalSpy chart(&panel, &KernelPanelViewModel::chartChanged);
        QSignalSpy rates(&panel, &KernelPanelViewModel::ratesChanged);

        // A status saying disconnected, pushed before any connect, must not emit chartChanged.
        harness.link->push(RuntimeEvent::fromResponse(RuntimeEventKind::status, replyOf(ConnectionPhase::disconnected)));
        settle();
        QCOMPARE(chart.size(), 0);

        // Connecting may emit its own chart changes, so the count taken after it is the baseline
        // for the first sample.
        auto connecting = harness.controller->connect();
        settle();
        const int afterConnect = int(chart.size());
        // The first sample emits exactly one chartChanged. Its 2000 B/s download is 16,000 bits
        // and reads "16 Kbps".
        harness.link->push(sampleEvent(base, 2000, 100));
        settle();
        QCOMPARE(chart.size(), afterConnect + 1);
        QCOMPARE(panel.chart().download.last().y, 2000.0);
        QCOMPARE(panel.downloadAccessibleName(), QStringLiteral("下载 16 Kbps"));
        QVERIFY(panel.chartDots());

        const int beforeMemory = int(chart.size());
        const int ratesBefore = int(rates.size());
        // This push repeats the same time and rates with only memory changed, so neither
        // chartChanged nor ratesChanged may fire.
        harness.link->push(sampleEvent(base, 2000, 100, 4096));
        settle();
        QCOMPARE(chart.size(), beforeMemory);
        QCOMPARE(rates.size(), ratesBefore);

        // A sample one second later adds a point: the earlier one moves to 58 and the new 500
        // lands on 59.
        harness.link->push(sampleEvent(base + 1000, 500, 100));
        settle();
        QCOMPARE(chart.size(), beforeMemory + 1);
        QCOMPARE(xy(panel.chart().download), (QList<QPointF>{{58, 2000}, {59, 500}}));
    }
};

QTEST_GUILESS_MAIN(ChartDataTest)
#include "tst_chart_data.moc"
