#include "controller/app_controller.h"

#include "common/async_time.h"
#include "common/failures.h"
#include "common/microtask.h"
#include "controller/access_backoff.h"
#include "controller/flight_wait.h"
#include "controller/status_merge.h"
#include "copy/operation_issues.h"
#include "platform/platform_name.h"
#include "runtime/schemas/access_state_schema.h"
#include "runtime/schemas/client_release_schema.h"
#include "runtime/schemas/runtime_configuration_schema.h"
#include "runtime/schemas/traffic_history.h"

namespace brimlo {

namespace {

// What an Android device without stored preferences starts with: every app through the tunnel.
ClientPreferences androidInitialPreferences() {
    ClientPreferences preferences;
    preferences.routingMode = RoutingMode::global;
    return preferences;
}

bool changesStatus(RuntimeCommand command) {
    return command == RuntimeCommand::connect || command == RuntimeCommand::disconnect ||
           command == RuntimeCommand::setPreferences;
}

} // namespace

std::shared_ptr<AppController> AppController::create(ControllerServices services) {
    std::shared_ptr<AppController> controller(new AppController(std::move(services)));
    controller->build();
    return controller;
}

AppController::AppController(ControllerServices services)
    : m_services(std::move(services)), m_clock(*m_services.clock) {}

AppController::~AppController() = default;

void AppController::build() {
    const std::weak_ptr<AppController> weak = weak_from_this();
    m_eventSubscription = m_services.runtime->events().subscribe([weak](const RuntimeEvent &event) {
        if (auto self = weak.lock())
            self->acceptEvent(event);
    });
    // Start-up must not run inside the build: the reader that created the controller gets the
    // initial state first.
    postMicrotask(&m_context, [weak] {
        if (auto self = weak.lock())
            self->start();
    });
}

void AppController::dispose() {
    m_stopped = true;
    m_mounted = false;
    ++m_installedAppsGeneration;
    m_refreshTimer.reset();
    m_accessTimer.reset();
    m_eventQueue.clear();
    m_eventSubscription.cancel();
}

void AppController::publish(const AppStateChange &change) { m_store.publish(m_store.state().copyWith(change)); }

bool AppController::androidTunnelUp() const {
    const ConnectionPhase phase = state().connection().phase;
    return m_platform == androidPlatform() &&
           (phase == ConnectionPhase::connected || phase == ConnectionPhase::disconnecting);
}

bool AppController::gated(const RuntimeResponse &reply) const { return reply.bootstrap && reply.bootstrap->gates(); }

// ---- start-up ----

QCoro::Task<void> AppController::start() {
    auto self = shared_from_this();
    if (!live())
        co_return;
    std::exception_ptr failure;
    try {
        auto body = [this] { return loadStartup(); };
        auto loading = m_startupLoader.run(body);
        co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!live())
            co_return;
        m_started = true;
        scheduleRefresh();
        co_return;
    }
    const ClientIssue issue = startupStepIssue(failure);
    if (m_mounted)
        publish(AppStateChange().startupPhase(StartupPhase::failed).issue(issue));
    if (m_started && !m_stopped)
        scheduleRefresh();
}

QCoro::Task<void> AppController::loadStartup() {
    // Both reads start before either is awaited.
    auto identityTask = m_services.identity->loadDeviceIdentity();
    auto versionTask = m_services.installedVersion();
    SharedDeviceIdentity identity;
    std::optional<ClientVersion> version;
    std::exception_ptr failure;
    try {
        identity = co_await identityTask;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        version = co_await versionTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (!failure) {
        try {
            co_await identityLoaded(identity, *version);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (identity)
        m_services.identity->releaseDeviceIdentity(identity);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::identityLoaded(SharedDeviceIdentity identity, ClientVersion installedVersion) {
    if (!live())
        co_return;
    publish(AppStateChange().startupPhase(StartupPhase::runtime).captureMode(identity->captureMode()));
    m_identity = identity;
    m_installedVersion = installedVersion;
    m_platform = identity->platform();
    co_await initialize(identity);
}

QCoro::Task<void> AppController::initialize(SharedDeviceIdentity identity) {
    ++m_eventGeneration;
    const qint64 sequence = m_statusCommandSequence;
    const bool wasConnecting = state().connection().phase == ConnectionPhase::connecting;
    std::optional<RuntimeResponse> reply;
    std::exception_ptr failure;
    try {
        // A desktop runtime takes its capture mode before initialize.
        if (isDesktopPlatform(m_platform)) {
            auto setting = m_services.runtime->setCaptureMode(state().captureMode());
            co_await setting;
        }
        InitializeParams params;
        params.clientId = identity->clientId();
        params.platform = m_platform;
        params.appVersion = m_installedVersion ? m_installedVersion->text : QString();
        params.runtimeCacheDirectory = identity->runtimeCacheDirectory();
        if (m_echConfig)
            params.echConfig = echConfigToJson(*m_echConfig);
        params.preferences = identity->preferences();
        if (!params.preferences && m_platform == androidPlatform())
            params.preferences = androidInitialPreferences();
        params.devicePrivateSeed = takeDevicePrivateSeed(*identity);
        auto sending = m_services.runtime->initialize(std::move(params));
        reply = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    m_services.identity->releaseDeviceIdentity(identity);
    if (failure)
        std::rethrow_exception(failure);
    const bool keepStatus = wasConnecting && !gated(*reply);
    auto handling =
        handleReply(RuntimeCommand::initialize, std::move(*reply), sequence, StartupPhase::ready, keepStatus);
    co_await handling;
}

QCoro::Task<void> AppController::recoverIfNeeded() {
    if (!m_services.runtime->needsInitialize())
        co_return;
    auto body = [this] { return recoverRuntime(); };
    auto recovering = m_recoveryTask.run(body);
    co_await recovering;
}

QCoro::Task<void> AppController::recoverRuntime() {
    if (!m_services.runtime->needsInitialize())
        co_return;
    if (!live())
        throw StateError(QStringLiteral("Brimlo 隧道运行时恢复已取消"));
    if (!m_identity || !m_installedVersion)
        throw StateError(QStringLiteral("Brimlo 隧道运行时缺少初始化上下文"));
    // The seed is handed over once per read, so a new runtime needs a fresh read.
    auto loading = m_services.identity->loadDeviceIdentity();
    SharedDeviceIdentity fresh = co_await loading;
    if (!live()) {
        m_services.identity->releaseDeviceIdentity(fresh);
        throw StateError(QStringLiteral("Brimlo 隧道运行时恢复已取消"));
    }
    if (!fresh || fresh->platform() != m_identity->platform() || fresh->clientId() != m_identity->clientId()) {
        m_services.identity->releaseDeviceIdentity(fresh);
        throw StateError(QStringLiteral("Brimlo 隧道运行时恢复时设备身份发生变化"));
    }
    m_identity = fresh;
    co_await initialize(fresh);
}

// ---- the command pipeline ----

QCoro::Task<void> AppController::runCommand(RuntimeCommand command) {
    CommandCall call = [this, command] { return dispatch(command); };
    auto running = runCommand(command, std::move(call));
    co_await running;
}

QCoro::Task<RuntimeResponse> AppController::dispatch(RuntimeCommand command) {
    if (command == RuntimeCommand::initialize || command == RuntimeCommand::setPreferences)
        throw StateError(QStringLiteral("该运行时命令需要类型化参数"));
    auto sending = m_services.runtime->run(command);
    co_return co_await sending;
}

void AppController::checkConnectAllowed() const {
    if (state().forcedDisconnectPending() || state().accessRequired() || state().updateRequired())
        throw StateError(QStringLiteral("控制策略当前不允许建立连接"));
}

QCoro::Task<void> AppController::runCommand(RuntimeCommand command, CommandCall call) {
    if (command != RuntimeCommand::disconnect && command != RuntimeCommand::connectionStatus)
        co_await recoverIfNeeded();
    if (command == RuntimeCommand::connect) {
        checkConnectAllowed();
        auto preparing = m_services.runtime->prepareForConnect();
        co_await preparing;
        // A privileged runtime launched for the connect starts uninitialized.
        if (m_services.runtime->needsInitialize())
            co_await recoverIfNeeded();
        checkConnectAllowed();
    }
    ++m_eventGeneration;
    if (changesStatus(command))
        ++m_statusCommandSequence;
    const qint64 sequence = m_statusCommandSequence;
    auto sending = call();
    RuntimeResponse reply = co_await sending;
    auto handling = handleReply(command, std::move(reply), sequence, std::nullopt, false);
    co_await handling;
}

QCoro::Task<void> AppController::handleReply(RuntimeCommand command, RuntimeResponse reply, qint64 sequence,
                                             std::optional<StartupPhase> startupPhase, bool keepStatus) {
    if (!m_mounted)
        co_return;
    const ClientPreferences preferencesBefore = state().preferences();
    const ConnectionStatus replyStatus =
        sequence == m_statusCommandSequence ? withClientErrorText(reply.status) : state().connection();
    const bool gateSkipped =
        command == RuntimeCommand::disconnect ||
        (command == RuntimeCommand::initialize && replyStatus.phase == ConnectionPhase::disconnected);
    if (!gateSkipped && gated(reply) &&
        (state().connection().phase != ConnectionPhase::disconnected ||
         replyStatus.phase != ConnectionPhase::disconnected)) {
        // The service withdrew access or demands an update while a tunnel is (or may be) up:
        // the tunnel goes down before the gate takes over.
        const ConnectionStatus status =
            state().connection().phase != ConnectionPhase::disconnected ? state().connection() : replyStatus;
        publish(AppStateChange().connection(status).forcedDisconnectPending(true).clearIssue());
        if (command == RuntimeCommand::connect || command == RuntimeCommand::setPreferences) {
            scheduleRefreshMicrotask();
            co_return;
        }
        co_await forcedDisconnect();
        if (!state().forcedDisconnectPending())
            co_return;
    }
    const bool keep = keepStatus || m_statusCommandSequence != sequence;
    const bool hasPreferences = reply.preferences.has_value();
    auto applying = applyInOrder(std::move(reply), startupPhase, keep, true);
    const bool applied = co_await applying;
    if (!applied || !hasPreferences || !m_mounted)
        co_return;
    switch (command) {
    case RuntimeCommand::setPreferences: {
        auto persisting = persistPreferences(state().preferences());
        co_await persisting;
        break;
    }
    case RuntimeCommand::initialize:
        persistPreferences(state().preferences());
        break;
    case RuntimeCommand::sync:
    case RuntimeCommand::refreshAccess:
        if (state().preferences() != preferencesBefore)
            persistPreferences(state().preferences());
        break;
    default:
        break;
    }
}

QCoro::Task<bool> AppController::applyInOrder(RuntimeResponse reply, std::optional<StartupPhase> startupPhase,
                                              bool keepStatus, bool clearIssue) {
    const qint64 ticket = m_applyQueue.takeTicket();
    auto action = [this, reply = std::move(reply), startupPhase, keepStatus, clearIssue] {
        applyResponse(reply, startupPhase, keepStatus, clearIssue);
    };
    auto applying = m_applyQueue.run(ticket, std::move(action));
    co_return co_await applying;
}

void AppController::applyResponse(const RuntimeResponse &reply, std::optional<StartupPhase> startupPhase,
                                  bool keepStatus, bool clearIssue) {
    if (!m_mounted)
        return;
    const AppState &before = state();
    const UpdateInfo update = reply.bootstrap ? reply.bootstrap->update : before.update();
    const AccessState access = reply.bootstrap ? reply.bootstrap->access : before.access();
    const RuntimeConfiguration configuration =
        reply.bootstrap ? reply.bootstrap->configuration : before.runtimeConfiguration();
    const ClientPreferences preferences = reply.preferences.value_or(before.preferences());
    const ConnectionStatus status = keepStatus ? before.connection() : withClientErrorText(reply.status);
    std::optional<ClientIssue> observation;
    if (!reply.status.lastError.isEmpty())
        observation = observationIssue(std::make_exception_ptr(TextError(reply.status.lastError)));
    const TrafficHistory history = mergeTrafficHistory(before.trafficHistory(), status, reply.trafficHistory);
    bool forcedDisconnectPending = before.forcedDisconnectPending();
    if (reply.bootstrap)
        forcedDisconnectPending = reply.bootstrap->gates() && status.phase != ConnectionPhase::disconnected;
    m_echConfig = applyPersistent(reply, m_echConfig, m_clock);
    if (!m_mounted)
        return;

    const bool accessRequiredBefore = before.accessRequired();
    const ConnectionStatus connectionBefore = before.connection();
    const bool updateRequiredBefore = before.updateRequired();
    const bool androidUpBefore = androidTunnelUp();

    m_observationFailures = 0;
    const AppStateChange change = AppStateChange()
                                      .startupPhase(startupPhase)
                                      .access(access)
                                      .runtimeConfiguration(configuration)
                                      .preferences(preferences)
                                      .connection(status)
                                      .trafficHistory(history)
                                      .update(update)
                                      .forcedDisconnectPending(forcedDisconnectPending)
                                      .issue(observation)
                                      .clearIssue(clearIssue && !observation);
    publish(change);

    const AppState &after = state();
    const bool quiet = after.accessRequired() == accessRequiredBefore &&
                       (!after.accessRequired() ||
                        (after.connection() == connectionBefore && after.updateRequired() == updateRequiredBefore)) &&
                       androidTunnelUp() == androidUpBefore;
    if (!quiet)
        scheduleRefresh();
}

// ---- refresh and timers ----

QCoro::Task<void> AppController::refresh(bool report) {
    auto self = shared_from_this();
    if (!m_refreshTask.isRunning() && !live())
        co_return;
    auto body = [this, report] { return refreshBody(report); };
    auto running = m_refreshTask.run(body);
    try {
        co_await running;
    } catch (...) {
        // Only an access refresh that this call joined fails here, and it reports itself.
    }
}

QCoro::Task<void> AppController::refreshBody(bool report) {
    std::exception_ptr failure;
    try {
        co_await runCommand(RuntimeCommand::sync);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        m_accessRetryCount = 0;
        const std::optional<ClientIssue> &issue = state().issue();
        if (m_mounted && issue &&
            (issue->scope() == ClientIssueScope::startup || issue->scope() == ClientIssueScope::observation))
            publish(AppStateChange().clearIssue());
    } else {
        if (state().accessRequired() && !state().updateRequired() && m_accessRetryCount < maxAccessRetryCount)
            ++m_accessRetryCount;
        if (report && m_mounted)
            publish(AppStateChange().startupPhase(StartupPhase::ready).issue(observationIssue(failure)));
    }
    if (live())
        scheduleRefresh();
}

void AppController::scheduleRefresh() {
    m_accessTimer.reset();
    if (!live())
        return;
    if (state().accessRequired() && !state().updateRequired()) {
        m_refreshTimer.reset();
        armAccessTimer();
    } else {
        armRefreshTimer();
    }
}

void AppController::armAccessTimer() {
    if (!state().accessRequired() || state().updateRequired())
        return;
    const int seconds = accessRetryDelaySeconds(state().access().retryAfterSeconds, m_accessRetryCount);
    const std::weak_ptr<AppController> weak = weak_from_this();
    m_accessTimer = m_clock.startTimer(seconds * 1000LL, [weak] {
        if (auto self = weak.lock()) {
            self->m_accessTimer.reset();
            self->refresh();
        }
    });
}

void AppController::armRefreshTimer() {
    m_refreshTimer.reset();
    if (!live() || !m_started)
        return;
    // An Android tunnel is observed by its own service; the gate's own timer runs while
    // authorization is pending.
    if (androidTunnelUp() || (state().accessRequired() && !state().updateRequired()))
        return;
    const std::weak_ptr<AppController> weak = weak_from_this();
    m_refreshTimer = m_clock.startTimer(refreshIntervalMs, [weak] {
        if (auto self = weak.lock()) {
            self->m_refreshTimer.reset();
            self->refresh();
        }
    });
}

void AppController::scheduleRefreshMicrotask() {
    const std::weak_ptr<AppController> weak = weak_from_this();
    postMicrotask(&m_context, [weak] {
        if (auto self = weak.lock())
            self->refresh();
    });
}

QCoro::Task<void> AppController::retryStartup() {
    auto self = shared_from_this();
    if (!live())
        co_return;
    const StartupPhase phase = state().startupPhase();
    if (phase != StartupPhase::ready && phase != StartupPhase::failed)
        co_return;
    publish(AppStateChange().startupPhase(m_started ? StartupPhase::runtime : StartupPhase::metadata).clearIssue());
    if (!m_started) {
        co_await start();
        co_return;
    }
    co_await refresh(true);
    if (m_mounted)
        publish(AppStateChange().startupPhase(StartupPhase::ready));
}

void AppController::dismissIssue(std::optional<ClientIssue> issue) {
    if (!m_mounted || !state().issue())
        return;
    if (issue && *issue != *state().issue())
        return;
    publish(AppStateChange().clearIssue());
}

void AppController::dismissShutdownIssue() {
    if (m_mounted && state().shutdownIssue())
        publish(AppStateChange().clearIssue());
}

} // namespace brimlo
