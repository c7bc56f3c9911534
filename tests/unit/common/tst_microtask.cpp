/*
 * Tests the helpers that defer work to the Qt event loop. postMicrotask queues callbacks that run
 * in post order only when events are processed, and drops any whose context QObject is destroyed
 * first. A coroutine awaiting nextMicrotask hands control back to its caller and resumes on the
 * next event pass.
 */
#include <QTest>

// moc of Qt 6.4 cannot parse <concepts>, which <coroutine> pulls in.
#ifndef Q_MOC_RUN
#include "common/microtask.h"
#endif

using namespace brimlo;

namespace {

QCoro::Task<void> logAroundMicrotask(QStringList *log) {
    *log << "before";
    // Suspends here; the rest of the coroutine runs only when the event loop processes events.
    co_await nextMicrotask();
    *log << "after";
}

} // namespace

class MicrotaskTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void postedWorkRunsAfterTheCurrentWorkInOrder() {
        QObject context;
        QStringList log;
        postMicrotask(&context, [&log] { log << "first"; });
        postMicrotask(&context, [&log] { log << "second"; });
        log << "current";
        QCOMPARE(log, QStringList{"current"});
        // A single processEvents pass drains both posted callbacks, in the order they were posted.
        QCoreApplication::processEvents();
        QCOMPARE(log, (QStringList{"current", "first", "second"}));
    }

    void postedWorkIsSkippedWhenItsContextIsGone() {
        auto context = std::make_unique<QObject>();
        bool ran = false;
        postMicrotask(context.get(), [&ran] { ran = true; });
        // The context is destroyed while its work is still queued, so that work must not run.
        context.reset();
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void awaitingANextMicrotaskYieldsToTheLoop() {
        QStringList log;
        // The task is not awaited: it runs synchronously up to its co_await and then returns
        // control to this line.
        logAroundMicrotask(&log);
        log << "caller continues";
        QCOMPARE(log, (QStringList{"before", "caller continues"}));
        QCoreApplication::processEvents();
        QCOMPARE(log, (QStringList{"before", "caller continues", "after"}));
    }
};

QTEST_GUILESS_MAIN(MicrotaskTest)
#include "tst_microtask.moc"
