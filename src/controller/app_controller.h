#pragma once
// The one owner and writer of AppState. Screens, the tray and the quit flow read slices of the
// state through the store and call the operations below; every runtime command passes
// runCommand and every reply is folded into the state in order.
//
// Every operation first checks that the controller is neither stopped nor disposed and does
// nothing otherwise; after every wait it checks again before it touches the state. Running
// operations keep the controller object alive until they end, so disposing it never leaves a
// wait resuming into freed memory.

#include "common/clock.h"
#include "common/latest_only_queue.h"
#include "common/single_flight.h"
#include "common/ticket_queue.h"
#include "controller/app_state_store.h"
#include "controller/event_queue.h"
#include "controller/identity_source.h"
#include "controller/operation_result.h"
#include "controller/preference_writer.h"
#include "controller/route_choice.h"
#include "controller/runtime_link.h"
#include "controller/update_notice_sink.h"
#include "desktop/external_links.h"
#include "local/ech_config.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace brimlo {

// What the controller works with; all of it outlives the controller or is shared with it.
struct ControllerServices {
    std::shared_ptr<RuntimeLink> runtime;
    std::shared_ptr<IdentitySource> identity;
    std::function<QCoro::Task<ClientVersion>()> installedVersion;
    std::shared_ptr<PreferenceWriter> settings;
    std::shared_ptr<ExternalLinks> links;
    Clock *clock = &systemClock();
};

class AppController : public std::enable_shared_from_this<AppController> {
public:
    static constexpr qint64 refreshIntervalMs = 30000;
    static constexpr qint64 settingsWriteTimeoutMs = 5000;
    static constexpr qsizetype authorizationUrlMaxLength = 2048;

    // Builds the controller: publishes the initial state, subscribes to the runtime's events
    // and schedules start-up as a microtask, so it runs after the caller has returned.
    static std::shared_ptr<AppController> create(ControllerServices services);
    ~AppController();
    AppController(const AppController &) = delete;
    AppController &operator=(const AppController &) = delete;

    const AppStateStore &store() const { return m_store; }
    const AppState &state() const { return m_store.state(); }

    // The state container lets go of the controller: it stops for good, its timers and event
    // subscription end, and running installed-application loads are invalidated.
    void dispose();
    bool isMounted() const { return m_mounted; }
    bool isStopped() const { return m_stopped; }
    bool isStarted() const { return m_started; }

    // Start-up and refresh.
    QCoro::Task<void> retryStartup();
    QCoro::Task<void> refresh(bool report = false);
    void dismissIssue(std::optional<ClientIssue> issue = std::nullopt);
    void dismissShutdownIssue();

    // Connection. connect and disconnect never fail; changeConnection reports the failure the
    // same way and rethrows it.
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> changeConnection(bool connect);
    QCoro::Task<void> forcedDisconnect();
    void acceptEvent(const RuntimeEvent &event);
    QCoro::Task<void> setForeground(bool visible);

    // Route and preferences.
    QCoro::Task<OperationResult> applyRoute(RouteChoice choice);
    QCoro::Task<OperationResult> setRoutingMode(RoutingMode mode);
    QCoro::Task<OperationResult> setLanSharing(bool enabled);
    QCoro::Task<OperationResult> applyPerAppRules(PerAppRules rules);
    QCoro::Task<OperationResult> setCaptureMode(CaptureMode mode);
    QCoro::Task<void> loadInstalledApps();
    void resetInstalledApps();

    // The time source of the controller; the screens' timers run on it too.
    Clock &clock() const { return m_clock; }

    // Access and update.
    QCoro::Task<void> refreshAccess();
    QCoro::Task<void> openAuthorizationLink();
    QCoro::Task<void> openUpdatePage(std::weak_ptr<UpdateNoticeSink> notices);

    // Quit: take the tunnel down before the program ends, or record why not.
    QCoro::Task<void> prepareQuit();
    void reportPlatformQuitFailure();

    // Internal counters, readable for the tray and for tests.
    qint64 eventGeneration() const { return m_eventGeneration; }
    qint64 statusCommandSequence() const { return m_statusCommandSequence; }
    int accessRetryCount() const { return m_accessRetryCount; }
    int observationFailures() const { return m_observationFailures; }
    bool refreshTimerArmed() const { return m_refreshTimer != nullptr; }
    bool accessTimerArmed() const { return m_accessTimer != nullptr; }
    const std::optional<EchConfig> &echConfig() const { return m_echConfig; }
    const QString &platform() const { return m_platform; }
    bool foreground() const { return m_foreground; }
    qsizetype queuedEvents() const { return m_eventQueue.size(); }

private:
    using CommandCall = std::function<QCoro::Task<RuntimeResponse>()>;

    explicit AppController(ControllerServices services);
    void build();

    bool live() const { return !m_stopped && m_mounted; }
    void publish(const AppStateChange &change);
    bool androidTunnelUp() const;
    bool gated(const RuntimeResponse &reply) const;

    // Start-up.
    QCoro::Task<void> start();
    QCoro::Task<void> loadStartup();
    QCoro::Task<void> identityLoaded(SharedDeviceIdentity identity, ClientVersion installedVersion);
    QCoro::Task<void> initialize(SharedDeviceIdentity identity);
    QCoro::Task<void> recoverIfNeeded();
    QCoro::Task<void> recoverRuntime();

    // The command pipeline.
    QCoro::Task<void> runCommand(RuntimeCommand command);
    QCoro::Task<void> runCommand(RuntimeCommand command, CommandCall call);
    QCoro::Task<RuntimeResponse> dispatch(RuntimeCommand command);
    void checkConnectAllowed() const;
    QCoro::Task<void> handleReply(RuntimeCommand command, RuntimeResponse reply, qint64 sequence,
                                  std::optional<StartupPhase> startupPhase, bool keepStatus);
    QCoro::Task<bool> applyInOrder(RuntimeResponse reply, std::optional<StartupPhase> startupPhase, bool keepStatus,
                                   bool clearIssue);
    void applyResponse(const RuntimeResponse &reply, std::optional<StartupPhase> startupPhase, bool keepStatus,
                       bool clearIssue);

    // Refresh and timers.
    QCoro::Task<void> refreshBody(bool report);
    void scheduleRefresh();
    void armAccessTimer();
    void armRefreshTimer();
    void scheduleRefreshMicrotask();

    // Connection.
    QCoro::Task<void> toggle(bool connect);
    QCoro::Task<void> toggleBody(bool connect);
    QCoro::Task<void> connectionChange(bool connect, bool rethrow);
    QCoro::Task<void> forcedDisconnectBody();
    QCoro::Task<void> drain();
    QCoro::Task<void> handleEvent(QueuedRuntimeEvent entry);

    // Preferences.
    QCoro::Task<OperationResult> runOperation(AppOperation operation, std::function<QCoro::Task<void>()> action);
    QCoro::Task<OperationResult> changePreferences(ClientPreferences preferences, AppOperation operation);
    QCoro::Task<void> sendPreferences(ClientPreferences preferences);
    QCoro::Task<void> persistPreferences(ClientPreferences preferences);
    QCoro::Task<void> writePreferences(ClientPreferences preferences);
    QCoro::Task<void> switchCaptureMode(CaptureMode mode);
    QCoro::Task<void> switchCaptureModeHoldingConnection(CaptureMode mode);
    QCoro::Task<void> writeCaptureMode(CaptureMode mode);
    QCoro::Task<QList<InstalledApplication>> listInstalledApps();

    // Access and update.
    QCoro::Task<void> refreshAccessBody();
    QCoro::Task<void> openUpdatePageBody(std::weak_ptr<UpdateNoticeSink> notices);

    ControllerServices m_services;
    Clock &m_clock;
    AppStateStore m_store;
    // Context of the controller's microtasks: they are dropped with the controller.
    QObject m_context;

    SingleFlight<void> m_startupLoader;
    SharedDeviceIdentity m_identity;
    std::optional<ClientVersion> m_installedVersion;
    QString m_platform;
    bool m_started = false;
    bool m_stopped = false;
    bool m_mounted = true;
    std::unique_ptr<TimerHandle> m_refreshTimer;
    std::unique_ptr<TimerHandle> m_accessTimer;
    int m_accessRetryCount = 0;
    SingleFlight<void> m_connectionTask;
    SingleFlight<void> m_toggleTask;
    SingleFlight<void> m_refreshTask;
    SingleFlight<void> m_recoveryTask;
    SingleFlight<QList<InstalledApplication>> m_installedAppsTask;
    SingleFlight<void> m_updatePageTask;
    TicketQueue m_applyQueue;
    LatestOnlyQueue m_persistQueue;
    RuntimeEventQueue m_eventQueue;
    bool m_drainScheduled = false;
    qint64 m_eventGeneration = 0;
    qint64 m_statusCommandSequence = 0;
    int m_observationFailures = 0;
    bool m_foreground = true;
    qint64 m_foregroundGeneration = 0;
    qint64 m_installedAppsGeneration = 0;
    std::optional<EchConfig> m_echConfig;
    RuntimeEventSubscription m_eventSubscription;
};

} // namespace brimlo
