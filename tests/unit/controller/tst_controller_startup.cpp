// Start-up: identity and version, initialize, its failures, retrying, and re-initializing a
// runtime that was restarted.

#include "support/controller_fixture.h"
#include "copy/client_copy.h"
#include "support/async_test.h"
#include "protocol/json_text.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

// ClientErrorCategory is registered so that the failure table can carry it as a QFETCH column.
Q_DECLARE_METATYPE(brimlo::ClientErrorCategory)

namespace {

// The task is created inside the try, so a Failure thrown while it is being created or run becomes
// the returned message. A start that finishes normally gives the empty string.
QString failureText(std::function<QCoro::Task<void>()> start) {
    try {
        runTask(start());
    } catch (const Failure &failure) {
        return failure.message();
    }
    return {};
}

} // namespace

class ControllerStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsUpThroughInitialize() {
        ControllerHarness harness;
        harness.identity->captureMode = CaptureMode::tun;
        // build(false) publishes the initial state but leaves start-up queued. Until settle runs
        // the queued start, the phase is metadata and no link call has been made.
        AppController &controller = harness.build(false);
        // The build publishes the initial state; start-up waits for the microtask.
        QCOMPARE(harness.state().startupPhase(), StartupPhase::metadata);
        QVERIFY(harness.link->calls.isEmpty());

        QList<StartupPhase> phases;
        const StoreSubscription watching =
            controller.store().listen([&phases](const AppState &state) { phases.append(state.startupPhase()); });
        settle();

        // With capture mode tun, setCaptureMode is sent before initialize and carries the mode in
        // its call text.
        QCOMPARE(harness.link->calls, QStringList({"setCaptureMode:tun", "initialize"}));
        QCOMPARE(phases.first(), StartupPhase::runtime);
        QCOMPARE(harness.state().startupPhase(), StartupPhase::ready);
        QCOMPARE(harness.state().captureMode(), CaptureMode::tun);
        QCOMPARE(harness.state().access().phase, ClientAccessPhase::ready);
        QCOMPARE(harness.state().update().level, ClientUpdateLevel::current);
        QCOMPARE(harness.state().runtimeConfiguration().hosts().size(), 1);
        QVERIFY(harness.state().canConnect());
        QVERIFY(probe(controller).isStarted());

        // The first initialize carries the identity's clientId, the linux platform, version 1.0.0,
        // the seed, the runtime cache directory and the stored tokyo preferences. There is no ECH
        // configuration on a first start.
        const InitializeParams &sent = harness.link->initializeParams.first();
        QCOMPARE(sent.clientId, harness.identity->clientId);
        QCOMPARE(sent.platform, QStringLiteral("linux"));
        QCOMPARE(sent.appVersion, QStringLiteral("1.0.0"));
        QCOMPARE(sent.devicePrivateSeed, QStringLiteral("seed-1"));
        QCOMPARE(sent.runtimeCacheDirectory, QStringLiteral("/cache/brimlo/runtime"));
        QVERIFY(!sent.echConfig);
        QCOMPARE(sent.preferences, std::optional<ClientPreferences>(tokyoPreferences()));
        // The key material does not outlive the hand-over.
        QVERIFY(harness.identity->handedOut.first()->devicePrivateSeed().isEmpty());
        // The preferences the runtime accepted are kept for the next start.
        QCOMPARE(harness.settings->storedPreferences, QList<ClientPreferences>({tokyoPreferences()}));

        // The 30 s refresh runs the sync.
        QVERIFY(probe(controller).refreshTimerArmed());
        // Advancing the fake clock by 30000 ms fires the armed refresh, and the sync it runs is
        // the last link call.
        harness.clock.advance(30000);
        QCOMPARE(harness.link->calls.last(), QStringLiteral("sync"));
    }

    // The three desktop platforms send setCaptureMode:system_proxy before initialize, while
    // android sends initialize alone.
    void captureModeGoesFirstOnDesktop_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("linux") << "linux" << QStringList({"setCaptureMode:system_proxy", "initialize"});
        QTest::newRow("windows") << "windows" << QStringList({"setCaptureMode:system_proxy", "initialize"});
        QTest::newRow("macos") << "macos" << QStringList({"setCaptureMode:system_proxy", "initialize"});
        QTest::newRow("android") << "android" << QStringList({"initialize"});
    }
    void captureModeGoesFirstOnDesktop() {
        QFETCH(QString, platform);
        QFETCH(QStringList, calls);
        ControllerHarness harness;
        harness.identity->platform = platform;
        // The stored preferences are removed. The bootstrap is built for the same platform,
        // because a bootstrap for another platform fails start-up, as the release row below shows.
        harness.identity->preferences.reset();
        harness.link->bootstrap = readyBootstrap(platform);
        harness.build();
        QCOMPARE(harness.link->calls, calls);
        QCOMPARE(harness.state().startupPhase(), StartupPhase::ready);
        // Without stored preferences, Android starts with every app in global routing.
        const std::optional<ClientPreferences> sent = harness.link->initializeParams.first().preferences;
        // When no preferences are stored, only android sends any, and it sends them with the
        // global routing mode.
        QCOMPARE(sent.has_value(), platform == QLatin1String("android"));
        if (sent)
            QCOMPARE(sent->routingMode, RoutingMode::global);
    }

    // Each row pairs a failing step with the category of its issue. Identity and capture-mode
    // failures are environment, the version failure is unknown, a refused initialize and a release
    // for another platform are service, and a runtime exit is network.
    void startupFailures_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<ClientErrorCategory>("category");
        QTest::newRow("identity") << "identity" << ClientErrorCategory::environment;
        QTest::newRow("version") << "version" << ClientErrorCategory::unknown;
        QTest::newRow("capture mode") << "setCaptureMode" << ClientErrorCategory::environment;
        QTest::newRow("initialize refused") << "initialize" << ClientErrorCategory::service;
        QTest::newRow("initialize exit") << "exit" << ClientErrorCategory::network;
        QTest::newRow("release for another platform") << "release" << ClientErrorCategory::service;
    }
    void startupFailures() {
        QFETCH(QString, failing);
        QFETCH(ClientErrorCategory, category);
        ControllerHarness harness;
        // The last branch injects no error. It gives the harness's default linux platform a
        // windows bootstrap, and that mismatch alone must fail start-up.
        if (failing == QLatin1String("identity"))
            harness.identity->failure = std::make_exception_ptr(DeviceKeyError(QStringLiteral("本地设备密钥无效")));
        else if (failing == QLatin1String("version"))
            harness.versionFailure = std::make_exception_ptr(StateError(QStringLiteral("客户端版本必须是 X.Y.Z")));
        else if (failing == QLatin1String("setCaptureMode"))
            harness.link->failVoid(failing, RuntimeError(QStringLiteral("busy"), QStringLiteral("capture_mode_busy")));
        else if (failing == QLatin1String("initialize"))
            harness.link->fail(failing, RuntimeError(QStringLiteral("bad"), QStringLiteral("invalid_params")));
        else if (failing == QLatin1String("exit"))
            harness.link->fail(QStringLiteral("initialize"), RuntimeExitError(1));
        else
            harness.link->bootstrap = readyBootstrap(QStringLiteral("windows"));
        AppController &controller = harness.build();

        // Every kind of failure ends the same way: the failed phase, a startup-scope issue, access
        // still unknown and a controller that never started.
        QCOMPARE(harness.state().startupPhase(), StartupPhase::failed);
        QVERIFY(harness.state().issue());
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::startup);
        QCOMPARE(harness.state().issue()->categoryValue(), category);
        QCOMPARE(harness.state().access().phase, ClientAccessPhase::unknown);
        // The seed check afterwards covers every identity handed out, including those from starts
        // that failed before initialize.
        QVERIFY(!probe(controller).isStarted());
        // A start-up that never succeeded arms no timer.
        QCOMPARE(harness.clock.pendingTimers(), 0);
        // Whatever happened, no identity keeps its seed.
        for (const SharedDeviceIdentity &identity : harness.identity->handedOut)
            QVERIFY(identity->devicePrivateSeed().isEmpty());
    }

    void retryAfterFailedStartRunsTheWholeStart() {
        ControllerHarness harness;
        // The first start fails at the identity step, before initialize is ever called.
        harness.identity->failure = std::make_exception_ptr(ClientEnvironmentError());
        AppController &controller = harness.build();
        QCOMPARE(harness.state().startupPhase(), StartupPhase::failed);

        harness.identity->failure = nullptr;
        QList<StartupPhase> phases;
        const StoreSubscription watching =
            controller.store().listen([&phases](const AppState &state) { phases.append(state.startupPhase()); });
        // The retry runs the whole start again from the metadata phase. The identity is loaded a
        // second time (loads is 2), while initialize runs only once, because the failed start
        // never reached it.
        runTask(controller.retryStartup());
        QCOMPARE(phases.first(), StartupPhase::metadata);
        QCOMPARE(harness.state().startupPhase(), StartupPhase::ready);
        QVERIFY(!harness.state().issue());
        QCOMPARE(harness.identity->loads, 2);
        QCOMPARE(harness.link->count(QStringLiteral("initialize")), 1);
        QVERIFY(probe(controller).isStarted());
    }

    void retryAfterStartedOnlyRefreshes() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        // The start has already succeeded, so a retry runs only a refresh. The scripted timeout
        // makes that sync fail, which gives an observation-scope network issue while the phase
        // returns to ready.
        harness.link->fail(QStringLiteral("sync"), TimeoutError(QStringLiteral("隧道运行时响应超时")));
        runTask(controller.retryStartup());
        // The failed reported refresh shows its issue and returns to ready.
        QCOMPARE(harness.state().startupPhase(), StartupPhase::ready);
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::observation);
        QCOMPARE(harness.state().issue()->categoryValue(), ClientErrorCategory::network);

        QList<StartupPhase> phases;
        const StoreSubscription watching =
            controller.store().listen([&phases](const AppState &state) { phases.append(state.startupPhase()); });
        runTask(controller.retryStartup());
        // The second retry begins at the runtime phase, not metadata, and clears the issue.
        // initialize still counts 1, and sync counts 2, one for each retry, because start-up
        // itself sent no sync.
        QCOMPARE(phases.first(), StartupPhase::runtime);
        QCOMPARE(harness.state().startupPhase(), StartupPhase::ready);
        QVERIFY(!harness.state().issue());
        QCOMPARE(harness.link->count(QStringLiteral("initialize")), 1);
        QCOMPARE(harness.link->count(QStringLiteral("sync")), 2);
    }

    void restartedRuntimeIsInitializedAgain() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        // The calls are cleared so the comparison covers only the recovery. The flag and one
        // refresh interval make the controller send setCaptureMode, initialize and sync, in that
        // order.
        harness.link->calls.clear();
        harness.link->needsInitializeFlag = true; // the runtime process was replaced
        harness.clock.advance(RefreshSchedule::intervalMs);
        QCOMPARE(harness.link->calls, QStringList({"setCaptureMode:system_proxy", "initialize", "sync"}));
        const InitializeParams &again = harness.link->initializeParams.last();
        QCOMPARE(again.clientId, harness.identity->clientId);
        // The seed is handed over once per read, so recovery reads the identity afresh.
        QCOMPARE(again.devicePrivateSeed, QStringLiteral("seed-2"));
        QCOMPARE(harness.identity->loads, 2);
        QVERIFY(!harness.state().issue());
        QVERIFY(probe(controller).refreshTimerArmed());
    }

    void recoveryRefusesAnotherIdentity() {
        ControllerHarness harness;
        AppController &controller = harness.build();
        // The identity now reports another clientId. changeConnection(true) has to re-initialize
        // first, so it loads that identity, sees the mismatch and fails with this message before
        // initialize or connect is sent.
        harness.identity->clientId = QStringLiteral("another-client");
        harness.link->needsInitializeFlag = true;
        const QString message = failureText([&controller] { return controller.changeConnection(true); });
        QCOMPARE(message, QStringLiteral("Brimlo 隧道运行时恢复时设备身份发生变化"));
        QCOMPARE(harness.link->count(QStringLiteral("initialize")), 1);
        QVERIFY(!harness.link->calls.contains(QStringLiteral("connect")));
        // The unused identity gives its seed back.
        QVERIFY(harness.identity->handedOut.last()->devicePrivateSeed().isEmpty());
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::disconnected);
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::connection);
    }

    // A valid ech_config is kept. A malformed persistent block without a bootstrap makes the
    // refresh fail with an issue, but the earlier configuration survives. A malformed block that
    // comes with a bootstrap is accepted and clears the configuration.
    void echConfigurationIsHandedBack_data() {
        QTest::addColumn<bool>("malformed");
        QTest::addColumn<bool>("withBootstrap");
        QTest::addColumn<bool>("commandFails");
        QTest::addColumn<bool>("kept");
        QTest::newRow("valid") << false << false << false << true;
        QTest::newRow("malformed without bootstrap refuses the reply") << true << false << true << true;
        QTest::newRow("malformed with bootstrap") << true << true << false << false;
    }
    void echConfigurationIsHandedBack() {
        QFETCH(bool, malformed);
        QFETCH(bool, withBootstrap);
        QFETCH(bool, commandFails);
        QFETCH(bool, kept);
        ControllerHarness harness;
        AppController &controller = harness.build();
        // The configuration expires 3600000 ms, one hour, after the fake clock's current time.
        const qint64 expiresAt = harness.clock.utcNow().toMSecsSinceEpoch() + 3600000;
        Json ech{{"query_name", "cloudflare-ech.com"}, {"config_list", "AAECAwQF"}, {"expires_at", expiresAt}};
        RuntimeResponse reply = replyOf(ConnectionPhase::disconnected,
                                        withBootstrap ? std::optional<Json>(readyBootstrap()) : std::nullopt);
        reply.persistent = std::make_shared<const Json>(malformed ? Json{{"other", 1}} : Json{{"ech_config", ech}});
        // A valid configuration first, so that clearing it shows.
        RuntimeResponse first = replyOf(ConnectionPhase::disconnected);
        first.persistent = std::make_shared<const Json>(Json{{"ech_config", ech}});
        harness.link->reply(QStringLiteral("sync"), first);
        runTask(controller.refresh(true));
        QVERIFY(probe(controller).echConfig());

        harness.link->reply(QStringLiteral("sync"), reply);
        runTask(controller.refresh(true));
        // An issue appears only when the reply is refused, which is the malformed row without a
        // bootstrap.
        QCOMPARE(harness.state().issue().has_value(), commandFails);
        QCOMPARE(probe(controller).echConfig().has_value(), kept);

        // Forcing a re-initialize and advancing one interval makes the next initialize hand back
        // whatever configuration is held. Comparing has_value with kept ties the stored state to
        // what the runtime receives, and the config_list must be the one sent.
        harness.link->needsInitializeFlag = true;
        harness.clock.advance(RefreshSchedule::intervalMs);
        const std::optional<Json> handedBack = harness.link->initializeParams.last().echConfig;
        QCOMPARE(handedBack.has_value(), kept);
        if (handedBack)
            QCOMPARE(QString::fromStdString((*handedBack)["config_list"].get<std::string>()),
                     QStringLiteral("AAECAwQF"));
    }
};

QTEST_GUILESS_MAIN(ControllerStartupTest)
#include "tst_controller_startup.moc"
