#include "common/failures.h"
#include "common/secure_random.h"

#include <QTest>

using namespace brimlo;

class SecureRandomTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void givesExactlyTheRequestedCount_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("not a word multiple") << 5;
        QTest::newRow("token size") << 32;
    }

    void givesExactlyTheRequestedCount() {
        QFETCH(int, count);
        QCOMPARE(systemRandom().bytes(count).size(), count);
    }

    void drawsDiffer() {
        // Two equal 32-byte draws would mean the source is not random (chance 2^-256).
        const QByteArray first = systemRandom().bytes(32);
        const QByteArray second = systemRandom().bytes(32);
        QVERIFY(first != second);
        // A short tail must be filled too, not left as zeros (chance 2^-24 per draw, twice).
        QVERIFY(systemRandom().bytes(3) != QByteArray(3, '\0') || systemRandom().bytes(3) != QByteArray(3, '\0'));
    }

    void negativeCountIsRefused() {
        try {
            systemRandom().bytes(-1);
            QFAIL("a negative count was accepted");
        } catch (const InvalidArgumentError &error) {
            QCOMPARE(error.argumentName(), QStringLiteral("count"));
        }
    }
};

QTEST_GUILESS_MAIN(SecureRandomTest)
#include "tst_secure_random.moc"
