// A figure counts to a new value through formatted steps, each a new text, ending on the value;
// what reads the same does not count at all.

#include "screens/traffic/counting_figure.h"
#include "screens/traffic/traffic_rules.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;

namespace {

// Builds a figure with a format and a first value, and completes it before connecting textChanged.
// texts therefore records only the texts that follow the first value.
struct Figure {
    CountingFigure figure;
    QStringList texts;

    explicit Figure(const QString &format, double first) {
        figure.setFormat(format);
        figure.setValue(first);
        figure.componentComplete();
        QObject::connect(&figure, &CountingFigure::textChanged, [this] { texts.append(figure.text()); });
    }
};

} // namespace

class CountingFigureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without componentComplete or a connected signal, the first value's formatted text is there
    // at once.
    void firstValueShowsAtOnce() {
        CountingFigure figure;
        figure.setValue(5'000'000);
        QCOMPARE(figure.text(), TrafficRules::format(QStringLiteral("bytes"), 5'000'000));
    }

    void countsThroughNewTextsToTheValue() {
        Figure counting(QStringLiteral("bytes"), 0);
        // Right after setValue the text still shows 0: the count advances later on the event loop,
        // and QTRY waits until it ends on 900. Each recorded step must differ from the one before.
        counting.figure.setValue(900);
        QCOMPARE(counting.figure.text(), TrafficRules::format(QStringLiteral("bytes"), 0));
        QTRY_COMPARE(counting.figure.text(), TrafficRules::format(QStringLiteral("bytes"), 900));
        QVERIFY2(counting.texts.size() > 1, qPrintable(counting.texts.join(u',')));
        for (qsizetype i = 1; i < counting.texts.size(); ++i)
            QVERIFY(counting.texts.at(i) != counting.texts.at(i - 1));
    }

    void sameTextDoesNotCount() {
        // 8.1 and 8.3 million bits both read "8 Mbps", so even after three steps no text change is
        // emitted.
        Figure steady(QStringLiteral("bitRate"), 8'100'000);
        steady.figure.setValue(8'300'000);
        QCOMPARE(steady.figure.text(), QStringLiteral("8 Mbps"));
        QTest::qWait(3 * SteppedProgress::stepMs);
        QVERIFY(steady.texts.isEmpty());
    }

    void noDurationJumps() {
        Figure instant(QStringLiteral("bytes"), 0);
        // A duration of zero sets the final text at once, with a single change.
        instant.figure.setProperty("duration", 0);
        instant.figure.setValue(900);
        QCOMPARE(instant.figure.text(), TrafficRules::format(QStringLiteral("bytes"), 900));
        QCOMPARE(instant.texts.size(), 1);
    }

    // A new value in the middle of a count goes on from what is shown, without a jump.
    void retargetsFromTheShownValue() {
        Figure counting(QStringLiteral("bytes"), 0);
        counting.figure.setValue(900);
        QTRY_VERIFY(!counting.texts.isEmpty());
        const QString shown = counting.figure.text();
        // Setting the value back to 0 in the middle of a count keeps the text that was showing
        // until the next step.
        counting.figure.setValue(0);
        QCOMPARE(counting.figure.text(), shown);
        QTRY_COMPARE(counting.figure.text(), TrafficRules::format(QStringLiteral("bytes"), 0));
    }
};

QTEST_GUILESS_MAIN(CountingFigureTest)
#include "tst_counting_figure.moc"
