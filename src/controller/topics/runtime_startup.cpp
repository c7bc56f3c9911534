/*
 * Brings the runtime up and back. start runs loadStartup through a single-flight guard:
 * loadStartup reads the device identity and installed version side by side, identityLoaded records
 * them, and initialize sends the initialize command and passes its reply to the pipeline with
 * ready as the target phase. A failed start publishes the failed phase with an issue. retryStartup
 * either reruns start or forces a refresh. recoverRuntime reuses initialize with a newly read
 * identity that must keep the stored platform and client id. live() is checked again after awaits
 * so that a stopped pipeline gets no further state.
 */
#include "controller/topics/runtime_startup.h"

#include "common/failures.h"
#include "copy/operation_issues.h"
#include "platform/platform_name.h"

namespace brimlo {

namespace {

// What an Android device without stored preferences starts with: every app through the tunnel.
ClientPreferences androidInitialPreferences() {
    // Only routing is set; every other field keeps the ClientPreferences default.
    ClientPreferences preferences;
    preferences.routingMode = RoutingMode::global;
    return preferences;
}

} // namespace

QCoro::Task<void> RuntimeStartup::start() {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live())
        co_return;
    // The outcome is decided after the try block; a null pointer here means loading finished
    // without throwing.
    std::exception_ptr failure;
    try {
        auto body = [this] { return loadStartup(); };
        // Concurrent callers of start share one run of loadStartup instead of loading twice.
        auto loading = m_startupLoader.run(body);
        co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Loading may finish after the pipeline stopped; then nothing is marked started and no
        // refresh is scheduled.
        if (!m_pipeline.live())
            co_return;
        m_pipeline.markStarted();
        m_refresh.schedule();
        co_return;
    }
    const ClientIssue issue = startupStepIssue(failure);
    // The failed phase is published only while mounted, but the refresh below may still be
    // scheduled without it.
    if (m_pipeline.mounted())
        m_pipeline.publish(AppStateChange().startupPhase(StartupPhase::failed).issue(issue));
    // After a failure, only a pipeline that is already started and not stopped gets its refresh
    // rescheduled.
    if (m_pipeline.started() && !m_pipeline.stopped())
        m_refresh.schedule();
}

QCoro::Task<void> RuntimeStartup::retryStartup() {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live())
        co_return;
    const StartupPhase phase = m_pipeline.state().startupPhase();
    // Any phase other than ready or failed means start-up is still under way, so the retry is
    // ignored.
    if (phase != StartupPhase::ready && phase != StartupPhase::failed)
        co_return;
    // While retrying, the phase shown is runtime if the pipeline had started and metadata
    // otherwise; any shown issue is cleared in the same change.
    m_pipeline.publish(AppStateChange()
                           .startupPhase(m_pipeline.started() ? StartupPhase::runtime : StartupPhase::metadata)
                           .clearIssue());
    // Without a started pipeline the whole start-up load runs again, and start publishes its own
    // outcome.
    if (!m_pipeline.started()) {
        co_await start();
        co_return;
    }
    // If the forced refresh throws, the exception leaves this coroutine and ready is not
    // published.
    co_await m_refresh.refresh(true);
    if (m_pipeline.mounted())
        m_pipeline.publish(AppStateChange().startupPhase(StartupPhase::ready));
}

QCoro::Task<void> RuntimeStartup::loadStartup() {
    IdentitySource &identities = *m_pipeline.services().identity;
    // Both reads start before either is awaited.
    auto identityTask = identities.loadDeviceIdentity();
    auto versionTask = m_pipeline.services().installedVersion();
    SharedDeviceIdentity identity;
    std::optional<ClientVersion> version;
    std::exception_ptr failure;
    try {
        identity = co_await identityTask;
    } catch (...) {
        failure = std::current_exception();
    }
    // The version task is awaited even when the identity read failed, so neither task is left
    // running; the first exception caught is the one kept.
    try {
        version = co_await versionTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // identityLoaded runs only when neither read threw.
    if (!failure) {
        try {
            co_await identityLoaded(identity, *version);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The release happens before the rethrow so that a failure does not skip it.
    if (identity)
        identities.releaseDeviceIdentity(identity);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> RuntimeStartup::identityLoaded(SharedDeviceIdentity identity, ClientVersion installedVersion) {
    // If the pipeline stopped during the reads, nothing is published or stored.
    if (!m_pipeline.live())
        co_return;
    m_pipeline.publish(AppStateChange().startupPhase(StartupPhase::runtime).captureMode(identity->captureMode()));
    m_identity = identity;
    m_installedVersion = installedVersion;
    // Set here because initialize reads the platform back from the pipeline.
    m_pipeline.setPlatform(identity->platform());
    co_await initialize(identity);
}

QCoro::Task<void> RuntimeStartup::initialize(SharedDeviceIdentity identity) {
    // A new event generation starts and the status sequence is captured before any command is
    // sent.
    m_pipeline.nextEventGeneration();
    const qint64 sequence = m_pipeline.statusCommandSequence();
    // Sampled before the awaits: the phase at this moment decides keepStatus below.
    const bool wasConnecting = m_pipeline.state().connection().phase == ConnectionPhase::connecting;
    const QString &platform = m_pipeline.platform();
    std::optional<RuntimeResponse> reply;
    std::exception_ptr failure;
    try {
        // A desktop runtime takes its capture mode before initialize.
        if (isDesktopPlatform(platform)) {
            // The capture mode comes from the current state, not from the identity.
            auto setting = m_pipeline.runtime().setCaptureMode(m_pipeline.state().captureMode());
            co_await setting;
        }
        InitializeParams params;
        params.clientId = identity->clientId();
        params.platform = platform;
        // Without an installed version, appVersion is sent empty.
        params.appVersion = m_installedVersion ? m_installedVersion->text : QString();
        params.runtimeCacheDirectory = identity->runtimeCacheDirectory();
        if (m_pipeline.echConfig())
            params.echConfig = echConfigToJson(*m_pipeline.echConfig());
        params.preferences = identity->preferences();
        // Only Android gets fallback preferences; other platforms send none when the identity
        // holds none.
        if (!params.preferences && platform == androidPlatform())
            params.preferences = androidInitialPreferences();
        params.devicePrivateSeed = takeDevicePrivateSeed(*identity);
        auto sending = m_pipeline.runtime().initialize(std::move(params));
        reply = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    // The identity is released on success and on failure alike, before any rethrow.
    m_pipeline.services().identity->releaseDeviceIdentity(identity);
    if (failure)
        std::rethrow_exception(failure);
    // keepStatus is true only when a connect was in progress at the start and
    // CommandPipeline::gated rejects the reply; in every other case handleReply gets false.
    const bool keepStatus = wasConnecting && !CommandPipeline::gated(*reply);
    auto handling = m_pipeline.handleReply(RuntimeCommand::initialize, std::move(*reply), sequence,
                                           StartupPhase::ready, keepStatus);
    co_await handling;
}

QCoro::Task<void> RuntimeStartup::recoverIfNeeded() {
    // Fast path: a runtime that does not need initialize never enters the single-flight guard.
    if (!m_pipeline.runtime().needsInitialize())
        co_return;
    auto body = [this] { return recoverRuntime(); };
    auto recovering = m_recoveryTask.run(body);
    co_await recovering;
}

QCoro::Task<void> RuntimeStartup::recoverRuntime() {
    // Checked again inside the guard, since a recovery may have completed between the check in
    // recoverIfNeeded and this run.
    if (!m_pipeline.runtime().needsInitialize())
        co_return;
    if (!m_pipeline.live())
        throw StateError(QStringLiteral("Brimlo 隧道运行时恢复已取消"));
    // Without the identity and version from start-up, there is nothing to rebuild the initialize
    // parameters from.
    if (!canRecover())
        throw StateError(QStringLiteral("Brimlo 隧道运行时缺少初始化上下文"));
    IdentitySource &identities = *m_pipeline.services().identity;
    // The seed is handed over once per read, so a new runtime needs a fresh read.
    auto loading = identities.loadDeviceIdentity();
    SharedDeviceIdentity fresh = co_await loading;
    // The pipeline may stop while the identity is being read; the fresh identity is released
    // before throwing.
    if (!m_pipeline.live()) {
        identities.releaseDeviceIdentity(fresh);
        throw StateError(QStringLiteral("Brimlo 隧道运行时恢复已取消"));
    }
    // A missing identity, or one with another platform or client id, is refused, so the runtime is
    // never initialized as a different device.
    if (!fresh || fresh->platform() != m_identity->platform() || fresh->clientId() != m_identity->clientId()) {
        identities.releaseDeviceIdentity(fresh);
        throw StateError(QStringLiteral("Brimlo 隧道运行时恢复时设备身份发生变化"));
    }
    // The fresh identity replaces the stored one before initialize runs.
    m_identity = fresh;
    co_await initialize(fresh);
}

} // namespace brimlo
