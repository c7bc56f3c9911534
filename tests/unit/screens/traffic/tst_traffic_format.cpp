// The traffic figures' formats and the panels' layout thresholds.

#include "screens/traffic/traffic_format.h"
#include "screens/traffic/traffic_rules.h"

#include <QTest>

#include <limits>

using namespace brimlo;

class TrafficFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bitRate_data() {
        QTest::addColumn<qint64>("bits");
        QTest::addColumn<QString>("text");
        // Zero and negative rates read "0 bps". Positive rates under a million bits are whole Kbps
        // rounded half up, so 999,999 reads "1000 Kbps". Mbps is also whole, and Gbps has one
        // decimal. The largest qint64 is about 9,223,372,036.85 Gbps and rounds to .9.
        QTest::newRow("zero") << qint64(0) << "0 bps";
        QTest::newRow("negative") << qint64(-5) << "0 bps";
        QTest::newRow("one bit rounds to 0 Kbps") << qint64(1) << "0 Kbps";
        QTest::newRow("499 rounds down") << qint64(499) << "0 Kbps";
        QTest::newRow("500 rounds up") << qint64(500) << "1 Kbps";
        QTest::newRow("1500 half up") << qint64(1500) << "2 Kbps";
        QTest::newRow("999 999") << qint64(999'999) << "1000 Kbps";
        QTest::newRow("1 000 000") << qint64(1'000'000) << "1 Mbps";
        QTest::newRow("1 499 999") << qint64(1'499'999) << "1 Mbps";
        QTest::newRow("2 500 000 half up") << qint64(2'500'000) << "3 Mbps";
        QTest::newRow("999 999 999") << qint64(999'999'999) << "1000 Mbps";
        QTest::newRow("1 000 000 000") << qint64(1'000'000'000) << "1.0 Gbps";
        QTest::newRow("1 500 000 000") << qint64(1'500'000'000) << "1.5 Gbps";
        QTest::newRow("1 049 999 999") << qint64(1'049'999'999) << "1.0 Gbps";
        QTest::newRow("1 050 000 000 half up") << qint64(1'050'000'000) << "1.1 Gbps";
        QTest::newRow("9 960 000 000") << qint64(9'960'000'000) << "10.0 Gbps";
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9223372036.9 Gbps";
    }
    void bitRate() {
        QFETCH(qint64, bits);
        QTEST(formatBitRate(bits), "text");
    }

    // Real rates are rounded to whole bits first, halves away from zero.
    void realBitRate_data() {
        QTest::addColumn<double>("bits");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.4") << 0.4 << "0 bps";
        // 0.5 rounds to one bit and reads "0 Kbps", not "0 bps". NaN and infinity both read "0
        // bps".
        QTest::newRow("0.5 is one bit") << 0.5 << "0 Kbps";
        QTest::newRow("499.5 rounds to 500") << 499.5 << "1 Kbps";
        QTest::newRow("999 999.5 reaches Mbps") << 999'999.5 << "1 Mbps";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 bps";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0 bps";
    }
    void realBitRate() {
        QFETCH(double, bits);
        QTEST(formatBitRate(bits), "text");
    }

    void bytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Steps are 1024-based with one decimal from KiB up. The unit is chosen from the raw
        // value, so 1 MiB minus one byte stays KiB and rounds to 1024.0. TiB is the largest unit,
        // so 2^50 reads "1024.0 TiB".
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-1) << "0 B";
        QTest::newRow("one") << qint64(1) << "1 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KiB";
        QTest::newRow("1280 half up") << qint64(1280) << "1.3 KiB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KiB";
        QTest::newRow("just under a MiB stays KiB") << qint64(1024 * 1024 - 1) << "1024.0 KiB";
        QTest::newRow("1 MiB") << qint64(1024 * 1024) << "1.0 MiB";
        QTest::newRow("1 073 741 824") << qint64(1'073'741'824) << "1.0 GiB";
        QTest::newRow("1 TiB") << (qint64(1) << 40) << "1.0 TiB";
        QTest::newRow("1024 TiB stays TiB") << (qint64(1) << 50) << "1024.0 TiB";
    }
    void bytes() {
        QFETCH(qint64, bytes);
        QTEST(formatBytes(bytes), "text");
    }

    void axisRate_data() {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        // Bytes are turned into bits (times 8) and shown as whole thousands with K, M or G. For
        // example, 8,388,608 B/s is 67,108,864 bits, which reads "67M". Under a thousand bits no
        // suffix is shown: 124.9 B/s is 999.2 bits and reads "999".
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("10 B/s is 80 bits") << 10.0 << "80";
        QTest::newRow("124.9 B/s under a K") << 124.9 << "999";
        QTest::newRow("128 B/s") << 128.0 << "1K";
        QTest::newRow("512 B/s") << 512.0 << "4K";
        QTest::newRow("1024 B/s") << 1024.0 << "8K";
        QTest::newRow("131 072 B/s") << 131'072.0 << "1M";
        QTest::newRow("8 388 608 B/s") << 8'388'608.0 << "67M";
        QTest::newRow("134 217 728 B/s") << 134'217'728.0 << "1G";
    }
    void axisRate() {
        QFETCH(double, bytesPerSecond);
        QTEST(formatAxisRate(bytesPerSecond), "text");
    }

    void figureFormatsForTheViews() {
        // The format name picks the bytes or bit-rate formatter, and fractional inputs are
        // accepted: 1535.6 bytes reads "1.5 KiB".
        QCOMPARE(TrafficRules::format(QStringLiteral("bytes"), 1535.6), QStringLiteral("1.5 KiB"));
        QCOMPARE(TrafficRules::format(QStringLiteral("bitRate"), 1'500'000'000.0), QStringLiteral("1.5 Gbps"));
    }

    void layoutThresholds_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("tilesInRow");
        QTest::addColumn<bool>("headerInRow");
        // The rows expect the tiles in a row from a width of 320 while the text scale stays under
        // 1.5. The header joins the row only from a width of 400 and a scale under 1.25.
        QTest::newRow("wide, normal text") << 480.0 << 1.0 << true << true;
        QTest::newRow("400 wide") << 400.0 << 1.0 << true << true;
        QTest::newRow("399 wide") << 399.0 << 1.0 << true << false;
        QTest::newRow("320 wide") << 320.0 << 1.0 << true << false;
        QTest::newRow("319 wide") << 319.0 << 1.0 << false << false;
        QTest::newRow("scale 1.24") << 480.0 << 1.24 << true << true;
        QTest::newRow("scale 1.25") << 480.0 << 1.25 << true << false;
        QTest::newRow("scale 1.49") << 480.0 << 1.49 << true << false;
        QTest::newRow("scale 1.5") << 480.0 << 1.5 << false << false;
    }
    void layoutThresholds() {
        QFETCH(double, width);
        QFETCH(double, textScale);
        QTEST(metricTilesInRow(width, textScale), "tilesInRow");
        QTEST(kernelHeaderInRow(width, textScale), "headerInRow");
    }

    // The panel sizes the views take: chart and divider heights by compactness, the rate tile.
    void panelSizes() {
        // The compact sizes are the smaller ones: 148 against 176 for the chart and 58 against 68
        // for the divider.
        QCOMPARE(chartHeight(true), 148);
        QCOMPARE(chartHeight(false), 176);
        QCOMPARE(metricDividerHeight(true), 58);
        QCOMPARE(metricDividerHeight(false), 68);
        QCOMPARE(rateTileWidth, 168);
    }
};

QTEST_GUILESS_MAIN(TrafficFormatTest)
#include "tst_traffic_format.moc"
