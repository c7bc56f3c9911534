// The installed version from the build's product version text.

#include "common/failures.h"
#include "desktop/application_version.h"
#include "support/async_test.h"

#include <QTest>

using namespace brimlo;
using brimlo::testing::runTask;

class ApplicationVersionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a product version text with the version read() must return; an empty
    // expectation means read() must fail instead. For example, "2.0.0+1+2" is cut at its first
    // plus to "2.0.0", "999.0.10" has no plus and passes whole, and "01.2.3+4", "0.0.0" and
    // "1.2+3" are refused.
    void readsProductVersion_data() {
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QString>("version");
        QTest::newRow("with build") << "1.2.3+45" << "1.2.3";
        QTest::newRow("without build") << "999.0.10" << "999.0.10";
        QTest::newRow("cut at first plus") << "2.0.0+1+2" << "2.0.0";
        QTest::newRow("leading zero") << "01.2.3+4" << "";
        QTest::newRow("zero version") << "0.0.0" << "";
        QTest::newRow("two parts") << "1.2+3" << "";
        QTest::newRow("empty") << "" << "";
    }

    void readsProductVersion() {
        QFETCH(QString, productVersion);
        QFETCH(QString, version);
        ApplicationVersionReader reader(productVersion);
        // The reader is asked twice, so a second call must give the same version or the same
        // failure as the first, whatever state the first call leaves behind.
        for (int call = 0; call < 2; ++call) {
            try {
                const ClientVersion read = runTask(reader.read());
                QCOMPARE(read.text, version);
            } catch (const Failure &failure) {
                QVERIFY2(version.isEmpty(), qPrintable(failure.message()));
                QCOMPARE(failure.message(), QStringLiteral("客户端版本必须是 X.Y.Z"));
            }
        }
    }

    void thisBuildHasValidVersion() {
        const ClientVersion version = runTask(applicationVersion());
        // The real build's version text must carry a build part: the read version followed by a
        // plus has to be its prefix.
        QVERIFY(QStringLiteral(BRIMLO_PRODUCT_VERSION).startsWith(version.text + QLatin1Char('+')));
        QCOMPARE(runTask(applicationVersion()), version);
    }
};

QTEST_GUILESS_MAIN(ApplicationVersionTest)
#include "tst_application_version.moc"
