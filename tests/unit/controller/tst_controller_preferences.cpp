// Preference operations: one at a time, accepted by the runtime first, written afterwards.

#include "support/controller_fixture.h"
#include "copy/client_copy.h"
#include "support/async_test.h"
#include "protocol/json_text.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

// Registers QList<ConnectionPhase> so that captureModeSwitch_data can use it as a data column.
Q_DECLARE_METATYPE(QList<brimlo::ConnectionPhase>)

namespace {

// Builds a disconnected reply carrying the given preferences, as a sync would return them, so that
// refresh() feeds new preferences to the controller.
RuntimeResponse replyWithPreferences(const ClientPreferences &preferences) {
    RuntimeResponse reply = replyOf(ConnectionPhase::disconnected);
    reply.preferences = preferences;
    return reply;
}

// Returns the tokyo preferences with only LAN sharing changed.
ClientPreferences withLanSharing(bool enabled) {
    ClientPreferences preferences = tokyoPreferences();
    preferences.lanSharingEnabled = enabled;
    return preferences;
}

// Builds a ready bootstrap with two entry nodes, edge-a and edge-b, and adds the hosts osaka and
// paris. The applyRoute rows treat osaka, added with false, as offline and paris as online.
Json twoNodeBootstrap() {
    Json bootstrap = readyBootstrap();
    bootstrap["runtime"]["entry_nodes"] =
        Json::array({Json{{"name", "edge-a"}, {"tcp_rtt_ms", 20}}, Json{{"name", "edge-b"}, {"tcp_rtt_tested", true}}});
    bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("osaka"), false));
    bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("paris")));
    return bootstrap;
}

} // namespace

class ControllerPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every setter is given the value the test expects the built state to hold already: smart
    // routing, LAN sharing off, systemProxy capture, and a route to tokyo with an empty entry
    // node. Each call must succeed without adding a single runtime call. The baseline is taken
    // after build, so the calls made while building are not counted.
    void unchangedValuesSendNothing() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        const qsizetype before = harness.link->calls.size();
        QVERIFY(runTask(controller.setRoutingMode(RoutingMode::smart)).success);
        QVERIFY(runTask(controller.setLanSharing(false)).success);
        QVERIFY(runTask(controller.setCaptureMode(CaptureMode::systemProxy)).success);
        QVERIFY(runTask(controller.applyRoute(RouteChoice{QString(), QStringLiteral("tokyo")})).success);
        QCOMPARE(harness.link->calls.size(), before);
    }

    // The listener records the operation on every state change, so the first entry shows that
    // savingPreferences was entered. The new routing mode must reach the runtime, the state and
    // the stored settings, and the result carries no issue.
    void acceptedChangeIsShownAndWritten() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        QList<AppOperation> operations;
        const StoreSubscription watching =
            controller.store().listen([&operations](const AppState &state) { operations.append(state.operation()); });
        const OperationResult result = runTask(controller.setRoutingMode(RoutingMode::global));
        QVERIFY(result.success);
        QVERIFY(!result.issue);
        QCOMPARE(harness.link->sentPreferences.last().routingMode, RoutingMode::global);
        QCOMPARE(harness.state().preferences().routingMode, RoutingMode::global);
        QCOMPARE(harness.settings->storedPreferences.last().routingMode, RoutingMode::global);
        QCOMPARE(operations.first(), AppOperation::savingPreferences);
        QCOMPARE(harness.state().operation(), AppOperation::idle);
    }

    // Applying whitelist per-app rules sends exactly one preference change. That change carries
    // the rules and also switches routing to global.
    void perAppRulesSwitchRoutingToGlobal() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        PerAppRules rules;
        rules.mode = PerAppMode::whitelist;
        rules.allowed = {QStringLiteral("com.example.mail")};
        QVERIFY(runTask(controller.applyPerAppRules(rules)).success);
        QCOMPARE(harness.link->sentPreferences.size(), 1);
        QCOMPARE(harness.link->sentPreferences.first().perApp, rules);
        QCOMPARE(harness.link->sentPreferences.first().routingMode, RoutingMode::global);
    }

    // Each row names the command held open to keep the controller busy: a connect, or another
    // preference save.
    void busyOperationsAreRefused_data() {
        QTest::addColumn<QString>("holding");
        QTest::newRow("connecting") << "connect";
        QTest::newRow("another preference change") << "setPreferences";
    }
    // While the held command keeps the state busy, setLanSharing is refused with the
    // operation_in_progress issue, which is not retryable. That issue is only returned in the
    // result: the state gets no issue, the operation is unchanged and no preferences are sent.
    void busyOperationsAreRefused() {
        QFETCH(QString, holding);
        ControllerHarness harness;
        AppController &controller = harness.build();
        Completion<RuntimeResponse> held = harness.link->hold(holding);
        // Only one kind of task is started per row, so each is kept in an optional. It must
        // outlive the refusal check, or the held operation would not be running during it.
        std::optional<QCoro::Task<void>> connecting;
        std::optional<QCoro::Task<OperationResult>> saving;
        if (holding == QLatin1String("connect"))
            connecting.emplace(controller.connect());
        else
            saving.emplace(controller.setRoutingMode(RoutingMode::global));
        QVERIFY(harness.state().isBusy());
        const AppOperation operationBefore = harness.state().operation();
        const qsizetype sent = harness.link->sentPreferences.size();

        const OperationResult refused = runTask(controller.setLanSharing(true));
        QVERIFY(!refused.success);
        QCOMPARE(refused.issue->title(), ClientCopy::text(u"operation_in_progress"));
        QCOMPARE(refused.issue->recovery(), ClientCopy::text(u"operation_in_progress_recovery"));
        QVERIFY(!refused.issue->retryable());
        QCOMPARE(harness.state().operation(), operationBefore);
        QVERIFY(!harness.state().issue());
        QCOMPARE(harness.link->sentPreferences.size(), sent);
        // Completing the held reply and settling lets the started operation finish inside the
        // test.
        held.complete(replyOf(ConnectionPhase::disconnected));
        settle();
    }

    // The runtime refuses the change, so LAN sharing stays off and the operation returns to idle.
    // The returned issue is preferences-scoped and also placed in the state.
    void refusedChangeKeepsThePreferences() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        harness.link->fail(QStringLiteral("setPreferences"),
                           RuntimeError(QStringLiteral("bad"), QStringLiteral("route_host_unknown")));
        const OperationResult result = runTask(controller.setLanSharing(true));
        QVERIFY(!result.success);
        // The category follows the operation: a preference change is a service matter.
        QCOMPARE(result.issue->scope(), ClientIssueScope::preferences);
        QCOMPARE(result.issue->categoryValue(), ClientErrorCategory::service);
        QCOMPARE(*harness.state().issue(), *result.issue);
        QVERIFY(!harness.state().preferences().lanSharingEnabled);
        QCOMPARE(harness.state().operation(), AppOperation::idle);
    }

    // A route is accepted only when the entry node is listed and the host is listed and online.
    // Each of the three refusals has its own title, and none is sent to the runtime.
    void applyRoute_data() {
        QTest::addColumn<QString>("entryNode");
        QTest::addColumn<QString>("hostSlug");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("title");
        QTest::newRow("listed node and online host") << "edge-b"
                                                     << "paris" << true << true << "";
        QTest::newRow("offline host") << "edge-a"
                                      << "osaka" << false << false << "所选落地节点当前不可用";
        QTest::newRow("unlisted host") << "edge-a"
                                       << "atlantis" << false << false << "所选落地节点已不在列表中";
        QTest::newRow("unlisted node") << "edge-z"
                                       << "paris" << false << false << "所选入口节点已不在列表中";
    }
    // A refusal is a route-scoped issue returned only in the result, and the state stays without
    // an issue. An accepted route writes both the entry node and the host slug into the state's
    // preferences.
    void applyRoute() {
        QFETCH(QString, entryNode);
        QFETCH(QString, hostSlug);
        QFETCH(bool, sent);
        QFETCH(bool, success);
        ControllerHarness harness;
        harness.link->bootstrap = twoNodeBootstrap();
        AppController &controller = harness.build();
        const OperationResult result = runTask(controller.applyRoute(RouteChoice{entryNode, hostSlug}));
        QCOMPARE(result.success, success);
        QCOMPARE(!harness.link->sentPreferences.isEmpty(), sent);
        if (sent) {
            QCOMPARE(harness.state().preferences().hostSlug, hostSlug);
            QCOMPARE(harness.state().preferences().entryNode, entryNode);
        } else {
            QCOMPARE(result.issue->scope(), ClientIssueScope::route);
            QTEST(result.issue->title(), "title");
            QVERIFY(!harness.state().issue());
        }
    }

    // The runtime refuses a valid route switch, and the issue is route-scoped and of the network
    // category. The same kind of refusal to setLanSharing in refusedChangeKeepsThePreferences is a
    // service issue instead. The host stays tokyo.
    void failedRouteSwitchIsANetworkIssue() {
        ControllerHarness harness;
        harness.link->bootstrap = twoNodeBootstrap();
        AppController &controller = harness.build();
        harness.link->fail(QStringLiteral("setPreferences"),
                           RuntimeError(QStringLiteral("bad"), QStringLiteral("invalid_preferences")));
        const OperationResult result =
            runTask(controller.applyRoute(RouteChoice{QStringLiteral("edge-a"), QStringLiteral("paris")}));
        QCOMPARE(result.issue->scope(), ClientIssueScope::route);
        QCOMPARE(result.issue->categoryValue(), ClientErrorCategory::network);
        QCOMPARE(harness.state().preferences().hostSlug, QStringLiteral("tokyo"));
    }

    // While connected, switching capture mode must disconnect, set the mode, prepare and
    // reconnect, so the phase goes down and back up. While disconnected only setCaptureMode is
    // sent, and the phase never moves.
    void captureModeSwitch_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<ConnectionPhase>>("phases");
        QTest::newRow("while connected")
            << true << QStringList({"disconnect", "setCaptureMode:tun", "prepareForConnect", "connect"})
            << QList<ConnectionPhase>({ConnectionPhase::connected, ConnectionPhase::disconnecting,
                                       ConnectionPhase::disconnected, ConnectionPhase::connecting,
                                       ConnectionPhase::connected});
        QTest::newRow("while disconnected")
            << false << QStringList({"setCaptureMode:tun"}) << QList<ConnectionPhase>({ConnectionPhase::disconnected});
    }
    // The calls are cleared after build so only the switch's own calls are compared. seen starts
    // with the current phase, and the listener then adds each distinct change. In both rows the
    // new mode is stored exactly once.
    void captureModeSwitch() {
        QFETCH(bool, connected);
        QFETCH(QStringList, calls);
        QFETCH(QList<ConnectionPhase>, phases);
        ControllerHarness harness;
        AppController &controller = connected ? harness.buildConnected() : harness.build();
        harness.link->calls.clear();
        QList<ConnectionPhase> seen{harness.state().connection().phase};
        const StoreSubscription watching = controller.store().listen([&seen](const AppState &state) {
            if (seen.isEmpty() || seen.last() != state.connection().phase)
                seen.append(state.connection().phase);
        });
        const OperationResult result = runTask(controller.setCaptureMode(CaptureMode::tun));
        QVERIFY(result.success);
        QCOMPARE(harness.link->calls, calls);
        QCOMPARE(seen, phases);
        QCOMPARE(harness.state().captureMode(), CaptureMode::tun);
        QCOMPARE(harness.state().connection().phase,
                 connected ? ConnectionPhase::connected : ConnectionPhase::disconnected);
        QCOMPARE(harness.settings->storedCaptureModes, QList<CaptureMode>({CaptureMode::tun}));
        QCOMPARE(harness.state().operation(), AppOperation::idle);
    }

    // The reconnect after the switch is refused with a reason code. The result fails with a
    // preferences issue, but the mode stays tun, the phase ends disconnected and the mode is still
    // written to settings.
    void failedReconnectKeepsTheNewMode() {
        ControllerHarness harness;
        AppController &controller = harness.buildConnected();
        harness.link->fail(QStringLiteral("connect"),
                           RuntimeError(QStringLiteral("denied"), QStringLiteral("tun_permission_denied")));
        const OperationResult result = runTask(controller.setCaptureMode(CaptureMode::tun));
        QVERIFY(!result.success);
        QCOMPARE(result.issue->scope(), ClientIssueScope::preferences);
        QCOMPARE(harness.state().captureMode(), CaptureMode::tun);
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::disconnected);
        // The write still happened.
        QCOMPARE(harness.settings->storedCaptureModes, QList<CaptureMode>({CaptureMode::tun}));
    }

    // On android with tun capture, switching to systemProxy is refused with a preferences issue,
    // and no setCaptureMode call is sent.
    void captureModeCannotChangeOnAndroid() {
        ControllerHarness harness;
        harness.identity->platform = QStringLiteral("android");
        harness.identity->captureMode = CaptureMode::tun;
        harness.link->bootstrap = readyBootstrap(QStringLiteral("android"));
        AppController &controller = harness.build();
        const OperationResult result = runTask(controller.setCaptureMode(CaptureMode::systemProxy));
        QVERIFY(!result.success);
        QCOMPARE(result.issue->scope(), ClientIssueScope::preferences);
        QVERIFY(!harness.link->calls.filter(QStringLiteral("setCaptureMode")).size());
    }

    // Each row says which of the two writes that actually run fails: the first one, or the newest
    // one.
    void onlyTheNewestWriteRunsAndReports_data() {
        QTest::addColumn<bool>("oldestFails");
        QTest::addColumn<bool>("newestFails");
        QTest::newRow("newest fails") << false << true;
        QTest::newRow("superseded write fails") << true << false;
    }
    // With writes held, build queues write 1 with the tokyo preferences. Two refreshes then
    // deliver LAN sharing on and, after that, global routing. Because write 1 is still held, the
    // LAN sharing write is overtaken by the newest, so only writes 1 and newest run. Only a
    // failure of the newest write raises an issue, and the state keeps the newest preferences
    // either way.
    void onlyTheNewestWriteRunsAndReports() {
        QFETCH(bool, oldestFails);
        QFETCH(bool, newestFails);
        ControllerHarness harness;
        harness.settings->holdWrites = true;
        AppController &controller = harness.build(); // initialize's preferences: write 1, held
        QCOMPARE(harness.settings->heldWrites.size(), 1);
        ClientPreferences newest = tokyoPreferences();
        newest.routingMode = RoutingMode::global;
        harness.link->reply(QStringLiteral("sync"), replyWithPreferences(withLanSharing(true)));
        runTask(controller.refresh());
        harness.link->reply(QStringLiteral("sync"), replyWithPreferences(newest));
        runTask(controller.refresh());
        const auto diskFull = std::make_exception_ptr(StateError(QStringLiteral("无法保存客户端设置：磁盘已满")));
        // Failures are listed in the order the two remaining writes run, first the initial write
        // and then the newest; nullptr means that write succeeds.
        harness.settings->failures = {oldestFails ? diskFull : nullptr, newestFails ? diskFull : nullptr};
        // Completing and removing the first held write lets the queue move on. The single entry
        // left is the newest write.
        harness.settings->heldWrites.front().complete();
        harness.settings->heldWrites.pop_front();
        // The middle write was overtaken: only the newest runs after the first.
        QCOMPARE(harness.settings->heldWrites.size(), 1);
        harness.settings->heldWrites.front().complete();
        settle();
        QList<ClientPreferences> stored;
        if (!oldestFails)
            stored << tokyoPreferences();
        if (!newestFails)
            stored << newest;
        QCOMPARE(harness.settings->storedPreferences, stored);
        // Only the newest write's failure is reported.
        QCOMPARE(harness.state().issue().has_value(), newestFails);
        if (newestFails) {
            QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::preferences);
            QCOMPARE(harness.state().issue()->categoryValue(), ClientErrorCategory::service);
        }
        // The runtime's preferences stay as accepted.
        QCOMPARE(harness.state().preferences(), newest);
    }

    // With writes held, advancing by settingsWriteTimeoutMs makes the save stop waiting for the
    // write. The operation still succeeds with LAN sharing on, and the lost write is reported as a
    // preferences issue.
    void writeThatHangsTimesOut() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        harness.settings->holdWrites = true;
        auto saving = controller.setLanSharing(true);
        QCOMPARE(harness.state().operation(), AppOperation::savingPreferences);
        harness.clock.advance(PreferenceOperations::settingsWriteTimeoutMs);
        const OperationResult result = runTask(std::move(saving));
        // The operation itself succeeded; the lost write is reported on its own.
        QVERIFY(result.success);
        QVERIFY(harness.state().preferences().lanSharingEnabled);
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::preferences);

        // The write given up on finishes late: it lands, and the state it left stays as it is.
        QCOMPARE(harness.settings->heldWrites.size(), std::size_t(1));
        const qsizetype storedBefore = harness.settings->storedPreferences.size();
        harness.settings->heldWrites.front().complete();
        settle();
        QCOMPARE(harness.settings->storedPreferences.size(), storedBefore + 1);
        QVERIFY(harness.settings->storedPreferences.last().lanSharingEnabled);
        QVERIFY(harness.state().preferences().lanSharingEnabled);
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::preferences);
    }

    // On android, two loads started while the first is held share a single listInstalledApps call,
    // going from loading to ready with one app. A reset clears the list. A reset made during a
    // held load leaves the state idle and empty once that load completes. A timed-out load gives
    // the failed state with an environment issue, and a reset clears both the load state and the
    // issue.
    void installedApplications() {
        ControllerHarness harness;
        harness.identity->platform = QStringLiteral("android");
        harness.link->bootstrap = readyBootstrap(QStringLiteral("android"));
        harness.link->installedApps = {InstalledApplication{QStringLiteral("com.example.mail"), QStringLiteral("Mail"),
                                                            false, std::nullopt,
                                                            QStringLiteral("mail\ncom.example.mail")}};
        AppController &controller = harness.build();

        Completion<void> listing = harness.link->holdVoid(QStringLiteral("listInstalledApps"));
        auto first = controller.loadInstalledApps();
        auto second = controller.loadInstalledApps();
        QCOMPARE(harness.state().installedAppsLoadState(), InstalledAppsLoadState::loading);
        listing.complete();
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(harness.link->count(QStringLiteral("listInstalledApps")), 1);
        QCOMPARE(harness.state().installedAppsLoadState(), InstalledAppsLoadState::ready);
        QCOMPARE(harness.state().installedApps().size(), 1);

        // Closing the page while a load runs drops its result.
        controller.resetInstalledApps();
        QVERIFY(harness.state().installedApps().isEmpty());
        listing = harness.link->holdVoid(QStringLiteral("listInstalledApps"));
        auto third = controller.loadInstalledApps();
        // This reset comes while the third load is still held, so that load's late result must be
        // dropped rather than filling the list again.
        controller.resetInstalledApps();
        listing.complete();
        runTask(std::move(third));
        QCOMPARE(harness.state().installedAppsLoadState(), InstalledAppsLoadState::idle);
        QVERIFY(harness.state().installedApps().isEmpty());

        harness.link->failVoid(QStringLiteral("listInstalledApps"), TimeoutError(QStringLiteral("隧道运行时响应超时")));
        runTask(controller.loadInstalledApps());
        QCOMPARE(harness.state().installedAppsLoadState(), InstalledAppsLoadState::failed);
        QCOMPARE(harness.state().issue()->categoryValue(), ClientErrorCategory::environment);
        controller.resetInstalledApps();
        QCOMPARE(harness.state().installedAppsLoadState(), InstalledAppsLoadState::idle);
        QVERIFY(!harness.state().issue());
    }
};

QTEST_GUILESS_MAIN(ControllerPreferencesTest)
#include "tst_controller_preferences.moc"
