// The authorization gate's polling and actions, and opening the update page.

#include "support/controller_fixture.h"
#include "copy/client_copy.h"
#include "support/async_test.h"
#include "protocol/json_text.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

// Registers QList<qint64> with Qt's meta-type system so that accessRetryBacksOff_data can use it
// as a QTest data column.
Q_DECLARE_METATYPE(QList<qint64>)

class ControllerAccessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the bootstrap's retry interval in seconds and the timer delay in milliseconds
    // expected before each successive failed sync. With 5 s the delay doubles per failure, 5000,
    // 10000, 20000, and then stays at 30000. With 30 s it already starts at 30000, so every delay
    // in that row is 30000.
    void accessRetryBacksOff_data() {
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<QList<qint64>>("delays"); // before each attempt, failures accumulating
        QTest::newRow("5 s") << 5 << QList<qint64>{5000, 10000, 20000, 30000, 30000};
        QTest::newRow("30 s") << 30 << QList<qint64>{30000, 30000, 30000};
    }
    // The controller starts behind the authorization gate, so only the access timer may be armed,
    // not the refresh timer. Each pass of the loop checks the pending delay and that the retry
    // count equals the attempt index. It then makes the next sync time out and advances the clock
    // by exactly that delay.
    void accessRetryBacksOff() {
        QFETCH(int, retryAfter);
        QFETCH(QList<qint64>, delays);
        ControllerHarness harness;
        harness.link->bootstrap = authorizationBootstrap(retryAfter);
        AppController &controller = harness.build();
        QVERIFY(harness.state().accessRequired());
        QVERIFY(probe(controller).accessTimerArmed());
        QVERIFY(!probe(controller).refreshTimerArmed());
        for (int attempt = 0; attempt < delays.size(); ++attempt) {
            QCOMPARE(harness.clock.nextTimerDelay(), delays.at(attempt));
            QCOMPARE(probe(controller).accessRetryCount(), attempt);
            // Queues a timeout for the next sync, so the sync that the following advance fires
            // counts as a failure and raises the retry count by one.
            harness.link->fail(QStringLiteral("sync"), TimeoutError(QStringLiteral("隧道运行时响应超时")));
            // Reads the sync count before advancing, so the check after the advance proves the
            // timer fired exactly one sync.
            const int syncs = harness.link->count(QStringLiteral("sync"));
            harness.clock.advance(delays.at(attempt));
            QCOMPARE(harness.link->count(QStringLiteral("sync")), syncs + 1);
        }
        // Unreported failures show nothing; a success starts over.
        QVERIFY(!harness.state().issue());
        // The last loop pass already failed; this advance fires a sync with no failure queued, so
        // it succeeds. The count then drops to 0 and the delay returns to retryAfter * 1000, for
        // example 5000 in the first row, instead of staying at the 30000 cap.
        harness.clock.advance(harness.clock.nextTimerDelay());
        QCOMPARE(probe(controller).accessRetryCount(), 0);
        QCOMPARE(harness.clock.nextTimerDelay(), qint64(retryAfter) * 1000);
    }

    // The controller is built under the gate, and then the bootstrap is swapped for a ready one.
    // Advancing 5000 ms fires the access timer's sync, which sees the ready bootstrap and lifts
    // the gate.
    void readyBootstrapSwitchesToTheRefreshTimer() {
        ControllerHarness harness;
        harness.link->bootstrap = authorizationBootstrap();
        AppController &controller = harness.build();
        harness.link->bootstrap = readyBootstrap();
        harness.clock.advance(5000);
        QVERIFY(!harness.state().accessRequired());
        QVERIFY(!probe(controller).accessTimerArmed());
        QVERIFY(probe(controller).refreshTimerArmed());
        QCOMPARE(harness.clock.nextTimerDelay(), RefreshSchedule::intervalMs);
        // A count of one pending timer shows that the access timer was stopped rather than left
        // running next to the refresh timer.
        QCOMPARE(harness.clock.pendingTimers(), 1);
    }

    // Both gates are raised at once by an authorization bootstrap carrying a release that requires
    // an update. The update gate wins: no access timer is armed, and the next timer is the
    // ordinary refresh interval.
    void requiredUpdateOverridesTheAccessTimer() {
        ControllerHarness harness;
        Json bootstrap = authorizationBootstrap();
        bootstrap["release"] = releaseJson(QStringLiteral("linux"), QStringLiteral("2.0.0"), QStringLiteral("2.0.0"));
        harness.link->bootstrap = bootstrap;
        AppController &controller = harness.build();
        QVERIFY(harness.state().accessRequired());
        QVERIFY(harness.state().updateRequired());
        QVERIFY(!probe(controller).accessTimerArmed());
        QCOMPARE(harness.clock.nextTimerDelay(), RefreshSchedule::intervalMs);
    }

    // Each row says whether the sync held in flight ends with a ready bootstrap, and how many
    // refreshAccess commands should go out after it.
    void refreshAccessWaitsForARunningRefresh_data() {
        QTest::addColumn<bool>("becomesReady");
        QTest::addColumn<int>("refreshAccessSent");
        QTest::newRow("still required") << false << 1;
        QTest::newRow("ready meanwhile") << true << 0;
    }
    // The access timer's sync is held open, so refreshAccess pressed meanwhile must wait, which
    // the count of 0 shows. After the sync completes, refreshAccess is sent only if the gate still
    // stands. A ready reply makes it unneeded, so 0 is sent and the gate is gone.
    void refreshAccessWaitsForARunningRefresh() {
        QFETCH(bool, becomesReady);
        QFETCH(int, refreshAccessSent);
        ControllerHarness harness;
        harness.link->bootstrap = authorizationBootstrap();
        AppController &controller = harness.build();
        Completion<RuntimeResponse> syncing = harness.link->hold(QStringLiteral("sync"));
        harness.clock.advance(5000);
        // The task is kept without being run, so it stays suspended behind the running sync until
        // that sync's reply arrives.
        auto pressed = controller.refreshAccess();
        QCOMPARE(harness.link->count(QStringLiteral("refreshAccess")), 0);
        syncing.complete(
            replyOf(ConnectionPhase::disconnected, becomesReady ? readyBootstrap() : authorizationBootstrap()));
        runTask(std::move(pressed));
        QCOMPARE(harness.link->count(QStringLiteral("refreshAccess")), refreshAccessSent);
        QCOMPARE(harness.state().accessRequired(), !becomesReady);
    }

    // A refreshAccess refused by the runtime shows as an authorization-scoped issue of the service
    // category. The access timer stays armed at the bootstrap's 7 s, which is 7000 ms.
    void refreshAccessFailureIsShownAndRetried() {
        ControllerHarness harness;
        harness.link->bootstrap = authorizationBootstrap(7);
        AppController &controller = harness.build();
        harness.link->fail(QStringLiteral("refreshAccess"),
                           RuntimeError(QStringLiteral("denied"), QStringLiteral("access_denied")));
        runTask(controller.refreshAccess());
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::authorization);
        QCOMPARE(harness.state().issue()->categoryValue(), ClientErrorCategory::service);
        QVERIFY(probe(controller).accessTimerArmed());
        QCOMPARE(harness.clock.nextTimerDelay(), 7000);
    }

    // Each row gives whether the bootstrap carries an authorization link, whether the opener
    // throws, how many opens are recorded and the issue title (empty means no issue). Without a
    // link nothing opens and a service issue appears. A failing opener still records its one
    // attempt but reports an environment issue.
    void openAuthorizationLink_data() {
        QTest::addColumn<bool>("withLink");
        QTest::addColumn<bool>("openerFails");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("issueTitle");
        QTest::newRow("opens") << true << false << 1 << "";
        QTest::newRow("no link") << false << false << 0 << ClientCopy::text(u"error_service");
        QTest::newRow("no browser") << true << true << 1 << ClientCopy::text(u"error_environment");
    }
    // The link comes only from the authorization bootstrap; the "no link" row keeps the harness's
    // default bootstrap and expects nothing opened.
    void openAuthorizationLink() {
        QFETCH(bool, withLink);
        QFETCH(bool, openerFails);
        QFETCH(int, opened);
        QFETCH(QString, issueTitle);
        ControllerHarness harness;
        if (withLink)
            harness.link->bootstrap = authorizationBootstrap();
        if (openerFails)
            harness.links->failure = std::make_exception_ptr(ExternalLinkException(ExternalLinkFailure::unavailable));
        AppController &controller = harness.build();
        runTask(controller.openAuthorizationLink());
        QCOMPARE(harness.links->opened.size(), opened);
        // The address opened must be the one the authorization bootstrap supplies.
        if (opened)
            QCOMPARE(harness.links->opened.first(), QStringLiteral("https://example.com/authorize?code=1"));
        // Every issue that appears must be authorization-scoped, whether it comes from the missing
        // link or from the failing opener.
        if (issueTitle.isEmpty()) {
            QVERIFY(!harness.state().issue());
        } else {
            QCOMPARE(harness.state().issue()->title(), issueTitle);
            QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::authorization);
        }
    }

    // The columns are the release's latest version, whether the opener fails, the open count,
    // whether a notice is expected, and that notice's title, recovery and stage. Every row uses
    // 1.0.0 as the other release version. A newer latest opens the page quietly. An equal latest
    // opens nothing and gives a no-update notice with no stage. An opener failing with invalidUrl
    // gives the update_url_error notice at stage external_browser.
    void openUpdatePage_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("openerFails");
        QTest::addColumn<int>("opened");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("recovery");
        QTest::addColumn<QString>("stage");
        const QString urlError = ClientCopy::text(u"update_url_error");
        const QString urlRecovery = ClientCopy::text(u"update_url_error_recovery");
        QTest::newRow("available") << "1.1.0" << false << 1 << false << "" << "" << "";
        QTest::newRow("no update") << "1.0.0" << false << 0 << true << "当前没有可用更新"
                                   << "暂时没有需要安装的新版本，可以继续使用当前版本。" << "";
        QTest::newRow("opener refuses") << "1.1.0" << true << 1 << true << urlError << urlRecovery
                                        << "external_browser";
    }
    // Notices go to the passed sink, not into the state. The title, recovery and stage are
    // compared with the row's columns through QTEST.
    void openUpdatePage() {
        QFETCH(QString, latest);
        QFETCH(bool, openerFails);
        QFETCH(int, opened);
        QFETCH(bool, notice);
        ControllerHarness harness;
        Json bootstrap = readyBootstrap();
        bootstrap["release"] = releaseJson(QStringLiteral("linux"), QStringLiteral("1.0.0"), latest);
        harness.link->bootstrap = bootstrap;
        if (openerFails)
            harness.links->failure = std::make_exception_ptr(ExternalLinkException(ExternalLinkFailure::invalidUrl));
        AppController &controller = harness.build();
        auto sink = std::make_shared<RecordingNoticeSink>();
        runTask(controller.openUpdatePage(sink));
        QCOMPARE(harness.links->opened.size(), opened);
        QCOMPARE(sink->notices.size(), notice ? 1 : 0);
        if (notice) {
            const ClientIssue &shown = sink->notices.first();
            QTEST(shown.title(), "title");
            QTEST(shown.recovery(), "recovery");
            QCOMPARE(shown.scope(), ClientIssueScope::update);
            QTEST(shown.stage(), "stage");
        }
        // The notice is the screen's; the state has no issue.
        QVERIFY(!harness.state().issue());
    }

    // Two openUpdatePage calls are made while the first launch is held, and only one open is
    // recorded. The sink is released before the held launch completes with an unavailable failure,
    // so that failure's notice has no screen left and shownTotal stays 0.
    void updatePageOpensOnceAndSkipsAGoneScreen() {
        ControllerHarness harness;
        Json bootstrap = readyBootstrap();
        bootstrap["release"] = releaseJson(QStringLiteral("linux"), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"));
        harness.link->bootstrap = bootstrap;
        AppController &controller = harness.build();
        Completion<void> launching;
        harness.links->held = launching;
        harness.links->failure = std::make_exception_ptr(ExternalLinkException(ExternalLinkFailure::unavailable));
        auto sink = std::make_shared<RecordingNoticeSink>();
        // Copies the counter's shared_ptr so it can still be read after the sink itself has been
        // released.
        const std::shared_ptr<int> shown = sink->shownTotal;
        auto first = controller.openUpdatePage(sink);
        auto second = controller.openUpdatePage(sink);
        // Releasing the test's own reference to the sink stands for the screen closing before the
        // launch finishes.
        sink.reset(); // the screen went away
        launching.complete();
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(harness.links->opened, QStringList({"https://example.com/brimlo/download"}));
        QCOMPARE(*shown, 0);
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ControllerAccessTest)
#include "tst_controller_access.moc"
