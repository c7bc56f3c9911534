// The plan's speed limit: the long-run rate holds whatever the read sizes, bursts stay small.

#include "dataplane/traffic/token_bucket.h"

#include <QTest>

using namespace brimlo::runtime_service;
using namespace std::chrono;

class TokenBucketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void longRunRateHolds_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("readBytes");
        QTest::newRow("reads smaller than a second's worth") << 1000000 << 4096;
        QTest::newRow("reads larger than the burst") << 100000 << 65536;
        QTest::newRow("slow plan, large reads") << 1250 << 16384;
    }
    void longRunRateHolds() {
        QFETCH(int, rate);
        QFETCH(int, readBytes);
        TokenBucket bucket;
        // The bucket never reads a clock here: every call is handed this time point, so time moves
        // only when the test adds to now, and the test finishes without real waiting.
        auto now = TokenBucket::Clock::time_point{} + hours(1);
        bucket.setRate(std::uint64_t(rate), now);
        const auto start = now;
        std::uint64_t carried = 0;
        // A greedy reader: waits exactly as long as told, then reads a full buffer.
        while (carried < std::uint64_t(rate) * 20) {
            // A greedy reader adds exactly the delay it is told to wait before each read, so any
            // burst the bucket allows shows up as a higher measured rate.
            now += bucket.delayBeforeRead(now);
            bucket.spend(std::uint64_t(readBytes), now);
            carried += std::uint64_t(readBytes);
        }
        // The wait still owed after the last read counts as elapsed time. In the slow row, 20 s at
        // 1250 bytes/s is 25000 bytes, so two 16384-byte reads carry 32768. Ending on the wait
        // stretches the elapsed time to about 32768 / 1250 ≈ 26.2 s. Without it, the large final
        // read would push the measured rate far above the limit.
        now += bucket.delayBeforeRead(now);
        const double seconds = duration<double>(now - start).count();
        const double measured = double(carried) / seconds;
        // The rate may overshoot by at most 1% and undershoot by at most 5%, whatever the read
        // size compared with the rate or the burst.
        QVERIFY2(measured <= rate * 1.01 && measured >= rate * 0.95,
                 qPrintable(QStringLiteral("%1 bytes/s against %2").arg(measured).arg(rate)));
    }

    void zeroRateIsNoLimit() {
        TokenBucket bucket;
        const auto now = TokenBucket::Clock::time_point{} + hours(1);
        bucket.setRate(0, now);
        // With a zero rate, even a gibibyte spent at once leaves no delay, so zero means unlimited
        // rather than blocked.
        bucket.spend(1u << 30, now);
        QCOMPARE(bucket.delayBeforeRead(now), TokenBucket::Clock::duration::zero());
    }

    void idleTimeBuysOnlyASmallBurst() {
        TokenBucket bucket;
        auto now = TokenBucket::Clock::time_point{} + hours(1);
        bucket.setRate(1000000, now);
        // Ten idle minutes would be worth 600,000,000 bytes if credit accumulated without a cap.
        now += minutes(10);
        QCOMPARE(bucket.delayBeforeRead(now), TokenBucket::Clock::duration::zero());
        bucket.spend(1000000, now); // a second's worth at once after a long pause
        // At 1,000,000 bytes/s, a wait above 0.9 s after spending 1,000,000 bytes means that less
        // than 100,000 bytes of credit were stored during the pause.
        const double wait = duration<double>(bucket.delayBeforeRead(now)).count();
        QVERIFY2(wait > 0.9, qPrintable(QString::number(wait)));
    }
};

// The bucket needs no application object, so the appless entry point is enough.
QTEST_APPLESS_MAIN(TokenBucketTest)
#include "tst_token_bucket.moc"
