// The controller's side of quitting: the tunnel is confirmed down, or the quit dialog says why.

#include "support/controller_fixture.h"
#include "copy/client_copy.h"
#include "copy/error_classification.h"
#include "support/async_test.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;


namespace {

// The failure text of a quit, or empty when it succeeded.
QString quitFailure(AppController &controller) {
    // runTask drives the quit coroutine to the end. A quit that fails throws a Failure, which is
    // turned into its message; a quit that returns normally gives the empty string that the tests
    // compare against QString().
    try {
        runTask(controller.prepareQuit());
    } catch (const Failure &failure) {
        return failure.message();
    }
    return {};
}

} // namespace

// Each slot builds its own ControllerHarness, so link calls, fake-clock timers and store state
// never carry over from one case to the next.
class ControllerQuitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // buildConnected starts from a live tunnel with the refresh timer armed. A successful quit
    // must end with disconnect as the last link call, the disconnected phase, a stopped controller
    // and no pending timer on the fake clock.
    void quitTakesTheTunnelDown() {
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        QVERIFY(probe(controller).refreshTimerArmed());
        QCOMPARE(quitFailure(controller), QString());
        QCOMPARE(harness.link->calls.last(), QStringLiteral("disconnect"));
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::disconnected);
        QVERIFY(probe(controller).isStopped());
        QCOMPARE(harness.clock.pendingTimers(), 0);

        // While the program ends every other operation does nothing.
        const qsizetype calls = harness.link->calls.size();
        // The call count was taken before these operations, so the final equality proves that
        // connect, refresh and setRoutingMode sent nothing to the link after the quit. The routing
        // change also reports failure instead of passing silently.
        runTask(controller.connect());
        runTask(controller.refresh(true));
        QVERIFY(!runTask(controller.setRoutingMode(RoutingMode::global)).success);
        QCOMPARE(harness.link->calls.size(), calls);
    }

    void quitAfterTheRuntimeEndedRestoresThroughAFreshOne() {
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        // These two flags tell the controller that the runtime needs initializing and is already
        // disconnected. The quit must still run exactly one more initialize (count before plus
        // one) and then disconnect, so the network is restored through a fresh runtime rather than
        // being skipped.
        harness.link->needsInitializeFlag = true; // the runtime ended while connected
        harness.link->phase = ConnectionPhase::disconnected;
        const int initializes = harness.link->count(QStringLiteral("initialize"));
        QCOMPARE(quitFailure(controller), QString());
        QCOMPARE(harness.link->count(QStringLiteral("initialize")), initializes + 1);
        QCOMPARE(harness.link->calls.last(), QStringLiteral("disconnect"));
    }

    // A quit can fail in three ways: the disconnect reply reports disconnecting, it reports
    // connected, or the command throws a timeout. In every row the state afterwards shows
    // connected, so a reported disconnecting is not taken as the tunnel being down.
    void quitFailureRaisesTheShutdownIssue_data() {
        QTest::addColumn<bool>("commandFails");
        QTest::addColumn<ConnectionPhase>("reported");
        QTest::addColumn<ConnectionPhase>("shown");
        QTest::newRow("runtime still stopping")
            << false << ConnectionPhase::disconnecting << ConnectionPhase::connected;
        QTest::newRow("runtime still running") << false << ConnectionPhase::connected << ConnectionPhase::connected;
        QTest::newRow("disconnect fails") << true << ConnectionPhase::connected << ConnectionPhase::connected;
    }
    void quitFailureRaisesTheShutdownIssue() {
        QFETCH(bool, commandFails);
        QFETCH(ConnectionPhase, reported);
        QFETCH(ConnectionPhase, shown);
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        // In the failing row the disconnect throws a TimeoutError. In the other rows it answers
        // with the row's phase, which the quit must treat as not yet down.
        if (commandFails)
            harness.link->fail(QStringLiteral("disconnect"), TimeoutError(QStringLiteral("隧道运行时响应超时")));
        else
            harness.link->reply(QStringLiteral("disconnect"), replyOf(reported));

        // The Failure message and the issue title come from the same copy key, so the caller and
        // the quit dialog show the same body text.
        QCOMPARE(quitFailure(controller), ClientCopy::text(u"quit_failure_body"));
        const AppState &state = harness.state();
        QCOMPARE(state.connection().phase, shown);
        // The shutdown issue has its own recovery text, the network_restore stage and the
        // environment category, and it cannot be dismissed by the user.
        QVERIFY(state.shutdownIssue());
        QCOMPARE(state.issue()->title(), ClientCopy::text(u"quit_failure_body"));
        QCOMPARE(state.issue()->recovery(), ClientCopy::text(u"quit_failure_recovery"));
        QCOMPARE(state.issue()->stage(), QStringLiteral("network_restore"));
        QCOMPARE(state.issue()->categoryValue(), ClientErrorCategory::environment);
        QVERIFY(!state.issue()->dismissible());
        // The client keeps running: operations and timers are back.
        QVERIFY(!probe(controller).isStopped());
        QVERIFY(probe(controller).refreshTimerArmed());

        // A retry clears the earlier shutdown issue first; this time it works.
        harness.link->phase = ConnectionPhase::connected;
        // With the link phase set back to connected, the second quit succeeds and no issue
        // remains, so the earlier shutdown issue does not outlive a quit that works.
        QCOMPARE(quitFailure(controller), QString());
        QVERIFY(!harness.state().issue());
    }

    // The controller is plainly built and its quit succeeds. reportPlatformQuitFailure then undoes
    // the stop: the controller runs again, the refresh timer is armed, and an issue in the
    // platform_quit stage is shown.
    void platformQuitFailure() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        QCOMPARE(quitFailure(controller), QString());
        controller.reportPlatformQuitFailure();
        QVERIFY(!probe(controller).isStopped());
        QCOMPARE(harness.state().issue()->title(), ClientCopy::text(u"quit_platform_failure_body"));
        QCOMPARE(harness.state().issue()->stage(), QStringLiteral("platform_quit"));
        QVERIFY(probe(controller).refreshTimerArmed());

        // A shutdown issue already shown stays as it is.
        harness.link->reply(QStringLiteral("disconnect"), replyOf(ConnectionPhase::disconnecting));
        // The disconnect reply is scripted as disconnecting, so this quit fails with a
        // network_restore issue. The later platform failure report must not replace that issue, as
        // the stage check shows.
        harness.link->phase = ConnectionPhase::connected;
        QCOMPARE(quitFailure(controller), ClientCopy::text(u"quit_failure_body"));
        controller.reportPlatformQuitFailure();
        QCOMPARE(harness.state().issue()->stage(), QStringLiteral("network_restore"));

        // dismissShutdownIssue removes the shutdown issue and leaves no issue at all.
        controller.dismissShutdownIssue();
        QVERIFY(!harness.state().issue());
    }

    void dismissingIssues() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        // A connect that fails with RuntimeExitError(1) raises an ordinary, non-shutdown issue. It
        // is copied here so the exact issue can be passed back for dismissal later.
        harness.link->fail(QStringLiteral("connect"), RuntimeExitError(1));
        runTask(controller.connect());
        const ClientIssue shown = *harness.state().issue();
        // Only the shutdown kind goes away with dismissShutdownIssue.
        controller.dismissShutdownIssue();
        QVERIFY(harness.state().issue());
        // An issue with a different title and the route scope does not match the one shown, so it
        // is kept. Dismissal compares against the shown issue and does not clear whatever happens
        // to be present; only the copied issue clears it.
        controller.dismissIssue(
            makeIssue(QStringLiteral("另一个"), QStringLiteral("service"), ClientIssueScope::route));
        QVERIFY(harness.state().issue());
        controller.dismissIssue(shown);
        QVERIFY(!harness.state().issue());
    }

    void disposedControllerIgnoresLateResults() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        // hold keeps the sync reply pending, so the refresh is still in flight when dispose runs.
        // The late error event and the completed sync reply, which carries an update-required
        // bootstrap, arrive only after disposal.
        Completion<RuntimeResponse> syncing = harness.link->hold(QStringLiteral("sync"));
        auto refreshing = controller.refresh(true);
        controller.dispose();
        const AppState before = harness.state();
        harness.link->push(RuntimeEvent::error(QStringLiteral("late")));
        syncing.complete(replyOf(ConnectionPhase::connected, updateRequiredBootstrap()));
        runTask(std::move(refreshing));
        // settle lets the pushed event and the resumed refresh run before the checks. The store
        // must still hold the very same state object and no timer may be pending, so disposal cuts
        // off both the event path and the reply path.
        settle();
        QVERIFY(harness.state().isSameObject(before));
        QCOMPARE(harness.clock.pendingTimers(), 0);
        // A quit after disposal has nothing left to do.
        QCOMPARE(quitFailure(controller), QString());
        // A quit after dispose reports success without sending any disconnect to the link.
        QCOMPARE(harness.link->count(QStringLiteral("disconnect")), 0);
    }
};

QTEST_GUILESS_MAIN(ControllerQuitTest)
#include "tst_controller_quit.moc"
