// Connecting and disconnecting, the disconnect forced by the service, pushed events and the
// foreground flag.

#include "support/controller_fixture.h"
#include "support/async_test.h"
#include "protocol/json_text.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;


namespace {

// Builds a traffic-sample event from a reply in the given phase. The uptime is set so a test can
// tell which sample the state took.
RuntimeEvent sampleEvent(ConnectionPhase phase, qint64 uptimeSeconds = 0) {
    RuntimeResponse response = replyOf(phase);
    response.status.uptimeSeconds = uptimeSeconds;
    return RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, response);
}

// Builds a status event whose reply may carry a bootstrap, which is how a pushed event can raise a
// gate.
RuntimeEvent statusEvent(ConnectionPhase phase, std::optional<Json> bootstrap = std::nullopt) {
    return RuntimeEvent::fromResponse(RuntimeEventKind::status, replyOf(phase, std::move(bootstrap)));
}

} // namespace

class ControllerConnectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The listener appends a phase only when it differs from the last one recorded. A full connect
    // and disconnect must therefore show connecting, connected, disconnecting and disconnected, in
    // that order. Only the calls from index 2 on are compared, leaving out the two made while
    // building. The status command sequence is expected at 2 afterwards.
    void connectsAndDisconnects() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        QList<ConnectionPhase> phases;
        const StoreSubscription watching = controller.store().listen([&phases](const AppState &state) {
            if (phases.isEmpty() || phases.last() != state.connection().phase)
                phases.append(state.connection().phase);
        });
        runTask(controller.connect());
        runTask(controller.disconnect());
        QCOMPARE(phases, QList<ConnectionPhase>({ConnectionPhase::connecting, ConnectionPhase::connected,
                                                 ConnectionPhase::disconnecting, ConnectionPhase::disconnected}));
        QCOMPARE(harness.link->calls.mid(2), QStringList({"prepareForConnect", "connect", "disconnect"}));
        QCOMPARE(probe(controller).statusCommandSequence(), 2);
    }

    // The first connect is held open. The second press arrives while the phase is connecting and
    // must not send its own connect. After the held reply completes, both tasks finish with one
    // connect sent and the phase connected.
    void doublePressSendsOneConnect() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        Completion<RuntimeResponse> reply = harness.link->hold(QStringLiteral("connect"));
        auto first = controller.connect();
        auto second = controller.connect();
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::connecting);
        reply.complete(replyOf(ConnectionPhase::connected));
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(harness.link->count(QStringLiteral("connect")), 1);
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::connected);
    }

    // Each row picks how the connect is rejected: refused by the runtime with a reason code, or
    // timed out.
    void rejectedConnectRestoresThePhase_data() {
        QTest::addColumn<bool>("timeout");
        QTest::newRow("refused") << false;
        QTest::newRow("timed out") << true;
    }
    // Both rejections must end back at disconnected with a connection-scoped network issue. Its
    // title is mirrored into lastError, and connecting is allowed again.
    void rejectedConnectRestoresThePhase() {
        QFETCH(bool, timeout);
        ControllerHarness harness;
        AppController &controller = harness.build();
        if (timeout)
            harness.link->fail(QStringLiteral("connect"), TimeoutError(QStringLiteral("隧道运行时响应超时")));
        else
            harness.link->fail(QStringLiteral("connect"), RuntimeError(QStringLiteral("unreachable"),
                                                                       QStringLiteral("connect_entry_unreachable")));
        runTask(controller.connect());
        const AppState &state = harness.state();
        QCOMPARE(state.connection().phase, ConnectionPhase::disconnected);
        QCOMPARE(state.issue()->scope(), ClientIssueScope::connection);
        QCOMPARE(state.issue()->categoryValue(), ClientErrorCategory::network);
        QCOMPARE(state.connection().lastError, state.issue()->title());
        QVERIFY(state.canConnect());
    }

    // While a preference save is held, the state is busy with savingPreferences and connect()
    // sends nothing. With the authorization gate then raised, changeConnection(true) is refused
    // before prepareForConnect, and the refusal also surfaces as a connection issue.
    void connectIsRefusedWhileBusyOrGated() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        auto operation = controller.setLanSharing(true);
        QCOMPARE(harness.state().operation(), AppOperation::savingPreferences);
        runTask(controller.connect());
        QVERIFY(!harness.link->calls.contains(QStringLiteral("connect")));
        saving.complete(replyOf(ConnectionPhase::disconnected));
        QVERIFY(runTask(std::move(operation)).success);

        // The gate refuses the command itself, before anything is sent.
        harness.link->bootstrap = authorizationBootstrap();
        runTask(controller.refresh());
        QVERIFY(harness.state().accessRequired());
        QString message;
        // The refusal arrives as a StateError thrown out of runTask, and it is caught so its
        // message can be compared.
        try {
            runTask(controller.changeConnection(true));
        } catch (const StateError &error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("控制策略当前不允许建立连接"));
        QVERIFY(!harness.link->calls.contains(QStringLiteral("prepareForConnect")));
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::disconnected);
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::connection);
    }

    // There are four rows: the gate comes either from a sync started by refresh() or from a pushed
    // status event, and it is either an authorization gate or an update gate.
    void gatedBootstrapWhileConnectedForcesDisconnect_data() {
        QTest::addColumn<bool>("viaEvent");
        QTest::addColumn<bool>("update");
        QTest::newRow("sync, authorization") << false << false;
        QTest::newRow("sync, update") << false << true;
        QTest::newRow("status event, authorization") << true << false;
        QTest::newRow("status event, update") << true << true;
    }
    // The controller is connected when the gate arrives. Disconnect is held so the state in
    // between can be checked: a forced disconnect is pending, the phase is disconnecting, no gate
    // shows yet and connecting is refused. After disconnect completes, the gate shows and exactly
    // one disconnect was sent. An authorization gate leaves the access timer armed, and an update
    // gate leaves the refresh timer armed.
    void gatedBootstrapWhileConnectedForcesDisconnect() {
        QFETCH(bool, viaEvent);
        QFETCH(bool, update);
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::connected);
        const Json gate = update ? updateRequiredBootstrap() : authorizationBootstrap();
        harness.link->bootstrap = gate;
        Completion<RuntimeResponse> stopping = harness.link->hold(QStringLiteral("disconnect"));
        if (viaEvent) {
            harness.link->push(statusEvent(ConnectionPhase::connected, gate));
            // Drains the pushed event so the controller handles it before the checks.
            settle();
        } else {
            auto refreshing = controller.refresh();
        }
        // The tunnel goes down before the gate shows; meanwhile connecting is refused.
        QVERIFY(harness.state().forcedDisconnectPending());
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::disconnecting);
        QVERIFY(!harness.state().accessRequired());
        QVERIFY(!harness.state().updateRequired());
        QVERIFY(!harness.state().canConnect());

        harness.link->phase = ConnectionPhase::disconnected;
        stopping.complete(replyOf(ConnectionPhase::disconnected));
        settle();
        const AppState &state = harness.state();
        QCOMPARE(state.connection().phase, ConnectionPhase::disconnected);
        QVERIFY(!state.forcedDisconnectPending());
        QCOMPARE(state.updateRequired(), update);
        QCOMPARE(state.accessRequired(), !update);
        QCOMPARE(harness.link->count(QStringLiteral("disconnect")), 1);
        // While authorization alone is required the access timer replaces the refresh timer.
        QCOMPARE(probe(controller).accessTimerArmed(), !update);
        QCOMPARE(probe(controller).refreshTimerArmed(), update);
    }

    // The forced disconnect fails with runtime exit code 3. The tunnel stays connected, the
    // pending flag stays set, a connection issue shows and connecting stays refused.
    void failedForcedDisconnectKeepsThePendingFlag() {
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        harness.link->bootstrap = authorizationBootstrap();
        harness.link->fail(QStringLiteral("disconnect"), RuntimeExitError(3));
        runTask(controller.refresh());
        const AppState &state = harness.state();
        QVERIFY(state.forcedDisconnectPending());
        QCOMPARE(state.connection().phase, ConnectionPhase::connected);
        QCOMPARE(state.issue()->scope(), ClientIssueScope::connection);
        QVERIFY(!state.canConnect());
    }

    // During a held connect, a sample reporting disconnected does not move the phase back from
    // connecting, but its uptime of 1 is still taken. A sample reporting connected advances the
    // phase before the connect reply itself arrives.
    void samplesFollowTheChangeInProgress() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        Completion<RuntimeResponse> connecting = harness.link->hold(QStringLiteral("connect"));
        auto connect = controller.connect();
        harness.link->push(sampleEvent(ConnectionPhase::disconnected, 1));
        settle();
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::connecting);
        QCOMPARE(harness.state().connection().uptimeSeconds, 1);
        harness.link->push(sampleEvent(ConnectionPhase::connected, 2));
        settle();
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::connected);
        connecting.complete(replyOf(ConnectionPhase::connected));
        runTask(std::move(connect));
    }

    // A runtime that ends under a tunnel may leave the desktop pointed at its dead proxies: a
    // fresh runtime is initialized (it restores them) at once, not at the next refresh.
    void runtimeEndingUnderATunnelIsReplacedAtOnce_data() {
        // Each row gives whether the runtime itself ended (needsInitializeFlag set) or only the
        // tunnel stopped while the runtime stayed alive.
        QTest::addColumn<bool>("runtimeEnded");
        QTest::newRow("runtime ended") << true;
        QTest::newRow("tunnel stopped, runtime alive") << false;
    }
    // The fake is switched to disconnected, and a sample reporting disconnected is pushed. Exactly
    // one extra initialize must follow when the runtime ended, and none when only the tunnel
    // stopped.
    void runtimeEndingUnderATunnelIsReplacedAtOnce() {
        QFETCH(bool, runtimeEnded);
        ControllerHarness harness;
        harness.buildConnected();
        const int initializes = harness.link->count(QStringLiteral("initialize"));
        harness.link->needsInitializeFlag = runtimeEnded;
        harness.link->phase = ConnectionPhase::disconnected; // a fresh runtime has no tunnel
        harness.link->push(sampleEvent(ConnectionPhase::disconnected));
        settle();
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::disconnected);
        QCOMPARE(harness.link->count(QStringLiteral("initialize")), initializes + (runtimeEnded ? 1 : 0));
    }

    // A pushed sample waits in the queue (queuedEvents is 1) until settle drains it. Because
    // refresh() is issued before the drain, the sample is older than the latest command and is
    // dropped, so uptime stays 0. A sample pushed after that command is applied, giving 43.
    void eventsOlderThanTheLatestCommandAreDropped() {
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        harness.link->push(sampleEvent(ConnectionPhase::connected, 42));
        QCOMPARE(probe(controller).queuedEvents(), 1);
        // A command issued before the drain runs makes the queued sample stale.
        auto refreshing = controller.refresh();
        settle();
        QCOMPARE(probe(controller).queuedEvents(), 0);
        QCOMPARE(harness.state().connection().uptimeSeconds, 0);
        harness.link->push(sampleEvent(ConnectionPhase::connected, 43));
        settle();
        QCOMPARE(harness.state().connection().uptimeSeconds, 43);
    }

    // The same broken status event is pushed three times. The failure count goes 1, 2, 3, and an
    // issue appears only at the third. An observation issue then shows. A valid status event
    // afterwards clears the issue and resets the count to 0.
    void thirdFailedObservationIsShown() {
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        // A status event whose persistent object breaks its schema cannot be handled.
        RuntimeEvent broken = statusEvent(ConnectionPhase::connected);
        // The replacement persistent object, {"other": 1}, breaks the schema, so handling this
        // event fails.
        broken.response->persistent = std::make_shared<const Json>(Json{{"other", 1}});
        for (int attempt = 1; attempt <= 3; ++attempt) {
            harness.link->push(broken);
            settle();
            QCOMPARE(probe(controller).observationFailures(), attempt);
            QCOMPARE(harness.state().issue().has_value(), attempt == 3);
        }
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::observation);
        harness.link->push(statusEvent(ConnectionPhase::connected, readyBootstrap()));
        settle();
        QVERIFY(!harness.state().issue());
        QCOMPARE(probe(controller).observationFailures(), 0);
    }

    // A pushed error event shows an observation issue, mirrored into lastError, without changing
    // the connected phase.
    void errorEventShowsAnObservationIssue() {
        ControllerHarness harness;
        harness.buildConnected();
        harness.link->push(RuntimeEvent::error(QStringLiteral("隧道运行时状态响应超时")));
        settle();
        const AppState &state = harness.state();
        QCOMPARE(state.issue()->scope(), ClientIssueScope::observation);
        QCOMPARE(state.connection().lastError, state.issue()->title());
        QCOMPARE(state.connection().phase, ConnectionPhase::connected);
    }

    // The app is hidden first. Then a show is sent with its setVisible held, and a hide and
    // another show run past it. Each setVisible goes out in order, but only one status query
    // follows in total. That count stays at 1 after the held show completes, so the superseded
    // show does not follow up.
    void onlyTheLatestForegroundChangeFollowsUp() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        runTask(controller.setForeground(false));
        Completion<void> telling = harness.link->holdVoid(QStringLiteral("setVisible"));
        auto shown = controller.setForeground(true);
        runTask(controller.setForeground(false));
        runTask(controller.setForeground(true));
        QCOMPARE(harness.link->count(QStringLiteral("status")), 1);
        telling.complete();
        runTask(std::move(shown));
        QCOMPARE(harness.link->count(QStringLiteral("status")), 1);
        QCOMPARE(harness.link->calls.filter(QStringLiteral("setVisible")),
                 QStringList({"setVisible:false", "setVisible:true", "setVisible:false", "setVisible:true"}));
    }

    // A failing setVisible leaves the foreground flag false and shows an observation issue. The
    // next setForeground(true) tries again, succeeds, sets the flag and is followed by one status
    // query.
    void failedVisibilityChangeIsRetriedLater() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        runTask(controller.setForeground(false));
        harness.link->failVoid(QStringLiteral("setVisible"), StateError(QStringLiteral("Brimlo 隧道运行时连接已关闭")));
        runTask(controller.setForeground(true));
        QVERIFY(!probe(controller).foreground());
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::observation);
        runTask(controller.setForeground(true));
        QVERIFY(probe(controller).foreground());
        QCOMPARE(harness.link->count(QStringLiteral("status")), 1);
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ControllerConnectionTest)
#include "tst_controller_connection.moc"
