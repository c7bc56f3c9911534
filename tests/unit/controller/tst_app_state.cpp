// The state value: the copy rule and the derived values the screens and guards rely on.

#include "controller/app_state.h"
#include "copy/error_classification.h"
#include "support/controller_fixture.h"
#include "runtime/schemas/traffic_history.h"

#include <QTest>

using namespace brimlo;
using brimlo::testing::statusOf;

Q_DECLARE_METATYPE(std::function<brimlo::AppState()>)
Q_DECLARE_METATYPE(brimlo::AppOperation)

namespace {

// Takes nodes before hosts, the reverse of the constructor's order, and leaves traffic usage
// empty.
RuntimeConfiguration configuration(QList<EdgeNode> nodes, QList<Host> hosts, QString active = {}) {
    return RuntimeConfiguration(std::move(hosts), std::move(nodes), std::move(active), TrafficUsage{});
}

// A host named "Host " plus its slug, online unless told otherwise.
Host host(const QString &slug, bool online = true) { return Host{QStringLiteral("Host ") + slug, slug, online, 10}; }
EdgeNode node(const QString &name) { return EdgeNode{name, 40, true}; }

// Sets only the entry node and host slug; every other preference keeps its default.
ClientPreferences preferences(const QString &entryNode, const QString &hostSlug) {
    ClientPreferences result;
    result.entryNode = entryNode;
    result.hostSlug = hostSlug;
    return result;
}

// Ready to connect: start-up done, access ready, host online, no entry nodes.
AppState connectable() {
    AccessState access{ClientAccessPhase::ready, QString(), 5};
    UpdateInfo update;
    update.level = ClientUpdateLevel::current;
    return AppState().copyWith(AppStateChange()
                                   .startupPhase(StartupPhase::ready)
                                   .preferences(preferences(QString(), QStringLiteral("tokyo")))
                                   .access(access)
                                   .runtimeConfiguration(configuration({}, {host(QStringLiteral("tokyo"))}))
                                   .update(update));
}

// The two issues built here differ only in scope, so the rule test can tell old from new by
// comparing whole issues.
ClientIssue issueOf(ClientIssueScope scope) {
    return makeIssue(QStringLiteral("标题"), QStringLiteral("network"), scope);
}

} // namespace

class AppStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialStateIsTheStartupState() {
        const AppState state;
        QCOMPARE(state.startupPhase(), StartupPhase::metadata);
        QCOMPARE(state.access().phase, ClientAccessPhase::unknown);
        QCOMPARE(state.access().retryAfterSeconds, 5);
        QCOMPARE(state.update().level, ClientUpdateLevel::checking);
        QCOMPARE(state.connection().phase, ConnectionPhase::disconnected);
        QCOMPARE(state.captureMode(), CaptureMode::systemProxy);
        QVERIFY(!state.issue());
        QVERIFY(!state.canConnect());
    }

    void copyThatChangesNothingIsTheSameObject() {
        const AppState state = connectable();
        // An empty change returns the very same object, not an equal copy.
        QVERIFY(state.copyWith({}).isSameObject(state));
        // Values equal to the current ones change nothing either.
        QVERIFY(state
                    .copyWith(AppStateChange()
                                  .startupPhase(StartupPhase::ready)
                                  .preferences(state.preferences())
                                  .runtimeConfiguration(state.runtimeConfiguration())
                                  .clearIssue())
                    .isSameObject(state));
        // A field that really changes yields a new object.
        QVERIFY(!state.copyWith(AppStateChange().operation(AppOperation::savingPreferences)).isSameObject(state));
    }

    void trafficHistoryComparesByIdentity() {
        const AppState state;
        // Passing back the same history object counts as no change.
        QVERIFY(state.copyWith(AppStateChange().trafficHistory(state.trafficHistory())).isSameObject(state));
        // Another empty history object is a change, although it holds the same samples.
        ConnectionStatus connected;
        connected.phase = ConnectionPhase::connected;
        connected.sampledAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
        const TrafficHistory other = mergeTrafficHistory(state.trafficHistory(), connected, std::nullopt);
        // Merging a connected sample produces a new history object.
        QVERIFY(!other.isSameObject(state.trafficHistory()));
        // History is compared by identity, so even a new object with the same content makes a new
        // state.
        QVERIFY(!state.copyWith(AppStateChange().trafficHistory(other)).isSameObject(state));
    }

    void issueRule_data() {
        QTest::addColumn<bool>("hadIssue");
        QTest::addColumn<bool>("giveIssue");
        QTest::addColumn<bool>("clearIssue");
        QTest::addColumn<QString>("expected"); // "old", "new" or "none"
        QTest::newRow("kept") << true << false << false << "old";
        QTest::newRow("cleared") << true << false << true << "none";
        QTest::newRow("replaced") << true << true << false << "new";
        // When a change both sets an issue and asks to clear, the new issue is kept.
        QTest::newRow("new issue wins over clear") << true << true << true << "new";
        // The clear flag on a state with no issue does not stop the new one being set.
        QTest::newRow("set on empty") << false << true << true << "new";
    }
    void issueRule() {
        QFETCH(bool, hadIssue);
        QFETCH(bool, giveIssue);
        QFETCH(bool, clearIssue);
        QFETCH(QString, expected);
        const ClientIssue oldIssue = issueOf(ClientIssueScope::connection);
        const ClientIssue newIssue = issueOf(ClientIssueScope::preferences);
        AppState state;
        if (hadIssue)
            state = state.copyWith(AppStateChange().issue(oldIssue));
        AppStateChange change;
        if (giveIssue)
            change.issue(newIssue);
        // The flag is passed even when false, and in the "kept" row clearIssue(false) must leave
        // the old issue alone.
        change.clearIssue(clearIssue);
        const std::optional<ClientIssue> result = state.copyWith(change).issue();
        if (expected == QLatin1String("none"))
            QVERIFY(!result);
        else
            QCOMPARE(*result, expected == QLatin1String("old") ? oldIssue : newIssue);
    }

    void routeAndConnect_data() {
        // Each row stores a function that builds its state, with the std::function type registered
        // through Q_DECLARE_METATYPE above.
        QTest::addColumn<std::function<AppState()>>("make");
        QTest::addColumn<bool>("routeUsable");
        QTest::addColumn<bool>("canConnect");
        const AppState base = connectable();
        // With no entry nodes listed, the online tokyo host alone makes the route usable.
        QTest::newRow("no entry nodes, host online")
            << std::function<AppState()>([base] { return base; }) << true << true;
        QTest::newRow("host offline") << std::function<AppState()>([base] {
            return base.copyWith(
                AppStateChange().runtimeConfiguration(configuration({}, {host(QStringLiteral("tokyo"), false)})));
        }) << false << false;
        // osaka is not in the configuration, so no host is selected and the route is unusable.
        QTest::newRow("host unknown") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().preferences(preferences(QString(), QStringLiteral("osaka"))));
        }) << false << false;
        // Nodes are listed, but with no preferred and no active node none is chosen, and the route
        // fails.
        QTest::newRow("entry nodes listed, none found") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().runtimeConfiguration(
                configuration({node(QStringLiteral("edge-a"))}, {host(QStringLiteral("tokyo"))})));
        }) << false << false;
        QTest::newRow("preferred entry node found") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange()
                                     .preferences(preferences(QStringLiteral("edge-a"), QStringLiteral("tokyo")))
                                     .runtimeConfiguration(configuration({node(QStringLiteral("edge-a"))},
                                                                         {host(QStringLiteral("tokyo"))})));
        }) << true << true;
        QTest::newRow("active entry node found") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().runtimeConfiguration(configuration(
                {node(QStringLiteral("edge-a"))}, {host(QStringLiteral("tokyo"))}, QStringLiteral("edge-a"))));
        }) << true << true;
        // A failed start-up does not block connecting, while a running one, in the next row, does.
        QTest::newRow("start-up failed still connects") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().startupPhase(StartupPhase::failed));
        }) << true << true;
        QTest::newRow("start-up running") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().startupPhase(StartupPhase::runtime));
        }) << true << false;
        // From here on the route stays usable but connecting is blocked, so canConnect checks more
        // than the route.
        QTest::newRow("forced disconnect pending") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().forcedDisconnectPending(true));
        }) << true << false;
        QTest::newRow("authorization required") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().access(
                AccessState{ClientAccessPhase::authorizationRequired, QStringLiteral("https://example.com/a"), 5}));
        }) << true << false;
        QTest::newRow("update required") << std::function<AppState()>([base] {
            UpdateInfo update;
            update.level = ClientUpdateLevel::required;
            return base.copyWith(AppStateChange().update(update));
        }) << true << false;
        QTest::newRow("operation running") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().operation(AppOperation::switchingRoute));
        }) << true << false;
        // A connection that is already up rules out connecting again.
        QTest::newRow("already connected") << std::function<AppState()>([base] {
            return base.copyWith(AppStateChange().connection(statusOf(ConnectionPhase::connected)));
        }) << true << false;
    }
    void routeAndConnect() {
        QFETCH(std::function<AppState()>, make);
        QFETCH(bool, routeUsable);
        QFETCH(bool, canConnect);
        const AppState state = make();
        QCOMPARE(state.routeUsable(), routeUsable);
        QCOMPARE(state.canConnect(), canConnect);
    }

    void currentEntryNodePrefersTheActiveOne() {
        const AppState state = connectable().copyWith(
            AppStateChange()
                .preferences(preferences(QStringLiteral("edge-b"), QStringLiteral("tokyo")))
                .runtimeConfiguration(configuration({node(QStringLiteral("edge-a")), node(QStringLiteral("edge-b"))},
                                                    {host(QStringLiteral("tokyo"))}, QStringLiteral("edge-a"))));
        // edge-a is active and edge-b is preferred; the active node wins.
        QCOMPARE(state.currentEntryNode()->name, QStringLiteral("edge-a"));
        QCOMPARE(state.selectedHost()->slug, QStringLiteral("tokyo"));
    }

    void busyAndDisconnect_data() {
        // The rows show that busy follows a non-idle operation or a connecting or disconnecting
        // phase. Disconnecting is allowed only when connected and idle, and toggling only when
        // idle and not in transition.
        QTest::addColumn<ConnectionPhase>("phase");
        QTest::addColumn<AppOperation>("operation");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("canDisconnect");
        QTest::addColumn<bool>("canToggle");
        QTest::newRow("connected, idle") << ConnectionPhase::connected << AppOperation::idle << false << true << true;
        QTest::newRow("connected, saving")
            << ConnectionPhase::connected << AppOperation::savingPreferences << true << false << false;
        QTest::newRow("connecting") << ConnectionPhase::connecting << AppOperation::idle << true << false << false;
        QTest::newRow("disconnecting") << ConnectionPhase::disconnecting << AppOperation::idle << true << false
                                       << false;
        // Disconnected and idle: nothing to disconnect, but a toggle is still allowed.
        QTest::newRow("disconnected") << ConnectionPhase::disconnected << AppOperation::idle << false << false << true;
    }
    void busyAndDisconnect() {
        QFETCH(ConnectionPhase, phase);
        QFETCH(AppOperation, operation);
        QFETCH(bool, busy);
        QFETCH(bool, canDisconnect);
        QFETCH(bool, canToggle);
        // statusOf gives a status whose phase is the row's phase.
        const AppState state =
            connectable().copyWith(AppStateChange().operation(operation).connection(statusOf(phase)));
        QCOMPARE(state.isBusy(), busy);
        QCOMPARE(state.canDisconnect(), canDisconnect);
        QCOMPARE(state.canToggleConnection(), canToggle);
    }

    void visibleAndShutdownIssues() {
        const AppState base = connectable();
        QVERIFY(!base.visibleIssue());

        ConnectionStatus failed;
        // A lastError on the connection status becomes a visible connection-scoped issue whose
        // title is the message, classified as network.
        failed.lastError = QStringLiteral("网络连接失败");
        const AppState withLastError = base.copyWith(AppStateChange().connection(failed));
        QCOMPARE(withLastError.visibleIssue()->title(), QStringLiteral("网络连接失败"));
        QCOMPARE(withLastError.visibleIssue()->scope(), ClientIssueScope::connection);
        QCOMPARE(withLastError.visibleIssue()->categoryValue(), ClientErrorCategory::network);

        const ClientIssue preferencesIssue = issueOf(ClientIssueScope::preferences);
        // An explicit issue that is not a shutdown issue takes precedence over the one derived
        // from lastError.
        QCOMPARE(*withLastError.copyWith(AppStateChange().issue(preferencesIssue)).visibleIssue(), preferencesIssue);

        // A shutdown issue belongs to the quit dialog, not to the pages.
        const ClientIssue shutdown = issueOf(ClientIssueScope::shutdown);
        const AppState quitting = withLastError.copyWith(AppStateChange().issue(shutdown));
        QCOMPARE(*quitting.shutdownIssue(), shutdown);
        // The pages keep showing the lastError issue while the shutdown issue is held aside for
        // the quit dialog.
        QCOMPARE(quitting.visibleIssue()->title(), QStringLiteral("网络连接失败"));
        // An issue in the preferences scope is not a shutdown issue.
        QVERIFY(!base.copyWith(AppStateChange().issue(preferencesIssue)).shutdownIssue());
    }
};

QTEST_GUILESS_MAIN(AppStateTest)
#include "tst_app_state.moc"
