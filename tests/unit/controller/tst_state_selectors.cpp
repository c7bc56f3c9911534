// Readers' slices: each reader hears of a change to its own values and of nothing else.

#include "controller/selection.h"
#include "controller/selectors.h"
#include "copy/error_classification.h"
#include "support/controller_fixture.h"

#include <QTest>

using namespace brimlo;
using brimlo::testing::statusOf;

using Probe = std::function<int(const AppState &, const AppStateChange &)>;
// Registered so the data rows can carry a probe, a change and a start-up phase through QTest
// columns and QFETCH.
Q_DECLARE_METATYPE(Probe)
Q_DECLARE_METATYPE(brimlo::AppStateChange)
Q_DECLARE_METATYPE(brimlo::StartupPhase)

namespace {

// Publishes change over base and counts how often the selection of select reported a change.
template <typename T> Probe probe(T (*select)(const AppState &)) {
    // Each call builds its own store, so the unrelated and related runs of one row never share
    // listeners or counts. Base is published before the Selection exists, so base is the slice the
    // selection starts from. The rows expect that constructing it without the trailing true
    // reports nothing, so the count covers only the second publish.
    return [select](const AppState &base, const AppStateChange &change) {
        AppStateStore store;
        store.publish(base);
        int notifications = 0;
        Selection<T> selection(store, select, [&notifications](const T &) { ++notifications; });
        // The change is applied on top of the store's current state, which is base here, so only
        // the fields named in the change differ.
        store.publish(store.state().copyWith(change));
        return notifications;
    };
}

// sampledAt is a fixed instant, so two statuses built here differ only in uptime or upload speed.
// connectedFor(10) against connectedFor(11) is an uptime-only change, and connectedFor(10, 200) is
// a speed-only one.
ConnectionStatus connectedFor(qint64 uptimeSeconds, qint64 uploadSpeed = 100) {
    ConnectionStatus status;
    status.phase = ConnectionPhase::connected;
    status.uptimeSeconds = uptimeSeconds;
    status.uploadSpeed = uploadSpeed;
    status.sampledAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000LL, Qt::UTC);
    return status;
}

// One online host with slug tokyo and one edge node edge-a, which is also named as the third
// argument and reported by selectRouteSheet as the active entry node while connected. Only the
// uplink byte count varies, so configurationWith(100) against configurationWith(200) changes
// traffic alone.
RuntimeConfiguration configurationWith(qint64 uplinkBytes) {
    TrafficUsage traffic;
    traffic.uplinkBytes = uplinkBytes;
    return RuntimeConfiguration({Host{QStringLiteral("Tokyo"), QStringLiteral("tokyo"), true, 10}},
                                {EdgeNode{QStringLiteral("edge-a"), 30, true}}, QStringLiteral("edge-a"), traffic);
}

// Base state for every comparison: ready, connected for 10 seconds at an upload speed of 100,
// access ready and update current. The preference hostSlug matches the only host, which is how
// selectTray finds the host name Tokyo in derivedSlicesFollowTheirRules.
AppState connectedState() {
    ClientPreferences preferences;
    preferences.hostSlug = QStringLiteral("tokyo");
    UpdateInfo update;
    update.level = ClientUpdateLevel::current;
    return AppState().copyWith(AppStateChange()
                                   .startupPhase(StartupPhase::ready)
                                   .connection(connectedFor(10))
                                   .preferences(preferences)
                                   .access(AccessState{ClientAccessPhase::ready, QString(), 5})
                                   .runtimeConfiguration(configurationWith(100))
                                   .update(update));
}

// Starting from the base preferences keeps every other field equal, so the result differs from
// base only in what edit touches.
ClientPreferences preferencesWith(std::function<void(ClientPreferences &)> edit) {
    ClientPreferences preferences = connectedState().preferences();
    edit(preferences);
    return preferences;
}

} // namespace

class StateSelectorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row names a selector, one change that alters the state but not that selector's slice,
    // and one that alters the slice. The same few changes serve as unrelated in one row and
    // related in another: uptime is ignored by the connection panel but reported by the connection
    // duration.
    void notifiesOnlyForItsSlice_data() {
        QTest::addColumn<Probe>("probe");
        QTest::addColumn<AppStateChange>("unrelated");
        QTest::addColumn<AppStateChange>("related");

        const AppStateChange uptime = AppStateChange().connection(connectedFor(11));
        const AppStateChange saving = AppStateChange().operation(AppOperation::savingPreferences);
        const AppStateChange global =
            AppStateChange().preferences(preferencesWith([](auto &p) { p.routingMode = RoutingMode::global; }));
        const AppStateChange sharing =
            AppStateChange().preferences(preferencesWith([](auto &p) { p.lanSharingEnabled = true; }));
        const AppStateChange tun = AppStateChange().captureMode(CaptureMode::tun);
        // newer keeps level current and only raises latestVersion. available raises the version
        // and also sets level to available, which is the change the tray row expects to be
        // reported.
        UpdateInfo newer = connectedState().update();
        newer.latestVersion = QStringLiteral("1.1.0");
        UpdateInfo available = newer;
        available.level = ClientUpdateLevel::available;

        QTest::newRow("root gate") << probe(&selectRootGate) << uptime
                                   << AppStateChange().startupPhase(StartupPhase::failed);
        QTest::newRow("issue notices") << probe(&selectVisibleIssue) << saving
                                       << AppStateChange().issue(makeIssue(QStringLiteral("x"),
                                                                           QStringLiteral("service"),
                                                                           ClientIssueScope::preferences));
        QTest::newRow("connection panel") << probe(&selectConnectionPanel) << uptime << saving;
        QTest::newRow("connection duration") << probe(&selectConnectionDuration) << saving << uptime;
        // Speed-only change: uptime stays 10 and upload speed goes from 100 to 200.
        QTest::newRow("speed panel") << probe(&selectSpeedPanel) << saving
                                     << AppStateChange().connection(connectedFor(10, 200));
        QTest::newRow("speed chart") << probe(&selectSpeedChart) << saving << uptime;
        QTest::newRow("traffic panel") << probe(&selectTrafficPanel) << uptime
                                       << AppStateChange().runtimeConfiguration(configurationWith(200));
        QTest::newRow("route sheet") << probe(&selectRouteSheet) << uptime << saving;
        QTest::newRow("routing control") << probe(&selectRoutingControl) << sharing << global;
        QTest::newRow("capture control") << probe(&selectCaptureControl) << global << tun;
        QTest::newRow("LAN sharing row") << probe(&selectLanSharingRow) << global << sharing;
        QTest::newRow("per-app summary") << probe(&selectPerAppSummary) << sharing
                                         << AppStateChange().preferences(preferencesWith(
                                                [](auto &p) { p.perApp.allowed.insert(QStringLiteral("a.b")); }));
        QTest::newRow("per-app screen") << probe(&selectPerAppScreen) << tun
                                        << AppStateChange().installedAppsLoadState(InstalledAppsLoadState::loading);
        QTest::newRow("access page") << probe(&selectAccessPage) << uptime
                                     << AppStateChange().access(AccessState{ClientAccessPhase::authorizationRequired,
                                                                            QStringLiteral("https://example.com/a"),
                                                                            5});
        QTest::newRow("update pages") << probe(&selectUpdatePages) << uptime << AppStateChange().update(newer);
        QTest::newRow("tray") << probe(&selectTray) << uptime << AppStateChange().update(available);
    }
    void notifiesOnlyForItsSlice() {
        QFETCH(Probe, probe);
        QFETCH(AppStateChange, unrelated);
        QFETCH(AppStateChange, related);
        const AppState base = connectedState();
        // Both changes really change the state; only the related one reaches the reader.
        QVERIFY(!base.copyWith(unrelated).isSameObject(base));
        // Zero notifications for a change that really alters the state shows that the selection
        // compares its own slice, not the whole state.
        QCOMPARE(probe(base, unrelated), 0);
        QCOMPARE(probe(base, related), 1);
    }

    // The test expects clearIssue on a fresh store to count as no change, so told stays 0. Setting
    // an operation is a real change and calls the listener exactly once.
    void unchangedStateNotifiesNobody() {
        AppStateStore store;
        int told = 0;
        const StoreSubscription subscription = store.listen([&told](const AppState &) { ++told; });
        store.publish(store.state().copyWith(AppStateChange().clearIssue()));
        QCOMPARE(told, 0);
        store.publish(store.state().copyWith(AppStateChange().operation(AppOperation::switchingRoute)));
        QCOMPARE(told, 1);
    }

    // Passing true as the last argument makes the selection call back at once with the slice of
    // the untouched default state, where the tray shows - as the host name.
    void immediateFirstCallAndCancelledListeners() {
        AppStateStore store;
        QList<TraySelection> seen;
        Selection<TraySelection> tray(
            store, &selectTray, [&seen](const TraySelection &value) { seen.append(value); }, true);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().hostName, QStringLiteral("-"));

        int cancelledTold = 0;
        StoreSubscription cancelled = store.listen([&cancelledTold](const AppState &) { ++cancelledTold; });
        // The listener is cancelled before the publish, so its count must stay 0, while the tray
        // selection, still live, receives its second value for the connected status.
        cancelled.cancel();
        store.publish(store.state().copyWith(AppStateChange().connection(connectedFor(1))));
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.last().phase, ConnectionPhase::connected);
        QCOMPARE(cancelledTold, 0);
    }

    // The rows fix the precedence of the page key. Before ready (metadata, runtime) the key is
    // boot, even when an update is required. Once failed, a required update gives update and
    // anything else gives failure. When ready, a required update outranks authorization required
    // (access), which outranks home.
    void rootPageKey_data() {
        QTest::addColumn<StartupPhase>("phase");
        QTest::addColumn<ClientAccessPhase>("access");
        QTest::addColumn<ClientUpdateLevel>("update");
        QTest::addColumn<QString>("key");
        QTest::newRow("metadata, update required")
            << StartupPhase::metadata << ClientAccessPhase::unknown << ClientUpdateLevel::required << "boot";
        QTest::newRow("runtime") << StartupPhase::runtime << ClientAccessPhase::ready << ClientUpdateLevel::current
                                 << "boot";
        QTest::newRow("failed, access unknown")
            << StartupPhase::failed << ClientAccessPhase::unknown << ClientUpdateLevel::checking << "failure";
        QTest::newRow("failed, update required")
            << StartupPhase::failed << ClientAccessPhase::unknown << ClientUpdateLevel::required << "update";
        QTest::newRow("ready") << StartupPhase::ready << ClientAccessPhase::ready << ClientUpdateLevel::current
                               << "home";
        QTest::newRow("authorization required") << StartupPhase::ready << ClientAccessPhase::authorizationRequired
                                                << ClientUpdateLevel::available << "access";
        QTest::newRow("authorization and update required")
            << StartupPhase::ready << ClientAccessPhase::authorizationRequired << ClientUpdateLevel::required
            << "update";
    }
    void rootPageKey() {
        QFETCH(StartupPhase, phase);
        QFETCH(ClientAccessPhase, access);
        QFETCH(ClientUpdateLevel, update);
        QFETCH(QString, key);
        UpdateInfo info;
        info.level = update;
        const AppState state = AppState().copyWith(
            AppStateChange().startupPhase(phase).access(AccessState{access, QString(), 5}).update(info));
        // rootPageKey only sees the root gate slice, so the keys come out right only if
        // selectRootGate passes the phase, access phase and update level through.
        QCOMPARE(brimlo::rootPageKey(selectRootGate(state)), key);
    }

    // Worked numbers from the base: 10 seconds of uptime gives a duration of 10, and the status's
    // upload speed of 100 gives 800 bits per second, eight times as much. After disconnecting, the
    // duration drops to 0 and the route sheet shows no active entry node.
    void derivedSlicesFollowTheirRules() {
        AppState state = connectedState();
        QCOMPARE(selectConnectionDuration(state), 10);
        QCOMPARE(selectSpeedPanel(state).uploadBitsPerSecond, 800);
        QCOMPARE(selectRouteSheet(state).activeEntryNode, QStringLiteral("edge-a"));
        QCOMPARE(selectTray(state).hostName, QStringLiteral("Tokyo"));
        state = state.copyWith(AppStateChange().connection(statusOf(ConnectionPhase::disconnected)));
        QCOMPARE(selectConnectionDuration(state), 0);
        QCOMPARE(selectRouteSheet(state).activeEntryNode, QString());

        const ClientIssue failedLoad =
            makeIssue(QStringLiteral("设备环境不兼容"), QStringLiteral("environment"), ClientIssueScope::preferences);
        state =
            state.copyWith(AppStateChange().installedAppsLoadState(InstalledAppsLoadState::failed).issue(failedLoad));
        // While loading has failed, the screen exposes the state's issue. Once loading is ready it
        // exposes none, although the issue was never cleared from the state.
        QCOMPARE(*selectPerAppScreen(state).loadIssue, failedLoad);
        state = state.copyWith(AppStateChange().installedAppsLoadState(InstalledAppsLoadState::ready));
        QVERIFY(!selectPerAppScreen(state).loadIssue);
    }
};

QTEST_GUILESS_MAIN(StateSelectorsTest)
#include "tst_state_selectors.moc"
