/*
 * Applies the user's preference and capture-mode changes by sending them to the runtime inside
 * runOperation. runOperation refuses while busy, publishes the operation, idles it afterwards and
 * returns an OperationResult carrying any issue. Route, routing mode, LAN sharing and per-app
 * rules each build a full ClientPreferences from the state and skip the runtime when nothing
 * changed. A capture-mode switch takes ConnectionControl's connection slot and takes the tunnel
 * down and back up around the runtime change. Settings writes are bounded by a timeout, and
 * persistPreferences queues them in a latest-only queue.
 */
#include "controller/topics/preference_operations.h"

#include "common/async_time.h"
#include "common/failures.h"
#include "controller/flight_wait.h"
#include "copy/operation_issues.h"
#include "platform/platform_name.h"

namespace brimlo {

QCoro::Task<OperationResult> PreferenceOperations::runOperation(AppOperation operation,
                                                                std::function<QCoro::Task<void>()> action) {
    auto self = m_pipeline.hold();
    // A pipeline that is not live is refused with the same busy issue as a busy state.
    if (!m_pipeline.live() || m_pipeline.state().isBusy())
        co_return OperationResult::failed(busyRefusalIssue());
    m_pipeline.publish(AppStateChange().operation(operation).clearIssue());
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only resets the operation to idle if the state still shows this one, so a newer operation
    // published meanwhile is left alone.
    const auto stillRunning = [this, operation] {
        return m_pipeline.mounted() && m_pipeline.state().operation() == operation;
    };
    if (!failure) {
        if (stillRunning())
            m_pipeline.publish(AppStateChange().operation(AppOperation::idle));
        co_return OperationResult::succeeded();
    }
    // The category follows the operation, not the error.
    std::optional<ClientIssue> issue;
    // If classifying the failure throws, no issue is published, the operation is still idled, and
    // that exception propagates instead of a result.
    std::exception_ptr classifyFailure;
    try {
        issue = operationFailureIssue(failure, operation);
    } catch (...) {
        classifyFailure = std::current_exception();
    }
    if (issue && m_pipeline.mounted())
        m_pipeline.publish(AppStateChange().issue(issue));
    if (stillRunning())
        m_pipeline.publish(AppStateChange().operation(AppOperation::idle));
    if (classifyFailure)
        std::rethrow_exception(classifyFailure);
    co_return OperationResult::failed(*issue);
}

QCoro::Task<OperationResult> PreferenceOperations::applyRoute(RouteChoice choice) {
    auto self = m_pipeline.hold();
    const AppState &state = m_pipeline.state();
    // The route is checked against the runtime configuration first. An unusable one fails without
    // publishing anything.
    const RouteProblem problem = routeProblem(choice, state.runtimeConfiguration());
    if (problem != RouteProblem::none)
        co_return OperationResult::failed(routeUnusableIssue(problem));
    ClientPreferences preferences = state.preferences();
    preferences.entryNode = choice.entryNode;
    preferences.hostSlug = choice.hostSlug;
    // Choosing the route that is already set succeeds without a runtime call.
    if (preferences == state.preferences())
        co_return OperationResult::succeeded();
    auto action = [this, preferences] { return sendPreferences(preferences); };
    auto running = runOperation(AppOperation::switchingRoute, action);
    co_return co_await running;
}

QCoro::Task<OperationResult> PreferenceOperations::setRoutingMode(RoutingMode mode) {
    ClientPreferences preferences = m_pipeline.state().preferences();
    preferences.routingMode = mode;
    return changePreferences(std::move(preferences), AppOperation::savingPreferences);
}

QCoro::Task<OperationResult> PreferenceOperations::setLanSharing(bool enabled) {
    ClientPreferences preferences = m_pipeline.state().preferences();
    preferences.lanSharingEnabled = enabled;
    return changePreferences(std::move(preferences), AppOperation::savingPreferences);
}

QCoro::Task<OperationResult> PreferenceOperations::applyPerAppRules(PerAppRules rules) {
    // Per-app rules always run in global routing.
    ClientPreferences preferences = m_pipeline.state().preferences();
    preferences.perApp = std::move(rules);
    // Overrides whatever routing mode the state held.
    preferences.routingMode = RoutingMode::global;
    return changePreferences(std::move(preferences), AppOperation::applyingAndroidProxySettings);
}

QCoro::Task<OperationResult> PreferenceOperations::changePreferences(ClientPreferences preferences,
                                                                     AppOperation operation) {
    auto self = m_pipeline.hold();
    // Comparing the full preferences makes a repeated choice succeed with no operation and no
    // runtime call.
    if (preferences == m_pipeline.state().preferences())
        co_return OperationResult::succeeded();
    auto action = [this, preferences] { return sendPreferences(preferences); };
    auto running = runOperation(operation, action);
    co_return co_await running;
}

QCoro::Task<void> PreferenceOperations::sendPreferences(ClientPreferences preferences) {
    CommandPipeline::CommandCall call = [this, preferences] {
        return m_pipeline.runtime().setPreferences(preferences);
    };
    // The custom call sends these preferences rather than the state's.
    auto running = m_pipeline.runCommand(RuntimeCommand::setPreferences, std::move(call));
    co_await running;
}

QCoro::Task<void> PreferenceOperations::persistPreferences(ClientPreferences preferences) {
    auto self = m_pipeline.hold();
    auto write = [this, preferences] { return writePreferences(preferences); };
    auto queued = m_persistQueue.run(write);
    // Taken right after queuing, so it names this write. A later persist moves latest() on, and
    // this write's failure is then ignored.
    const qint64 number = m_persistQueue.latest();
    std::exception_ptr failure;
    try {
        co_await queued;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest write's failure is worth telling: an older one has been superseded.
    if (failure && number == m_persistQueue.latest() && m_pipeline.live())
        m_pipeline.publish(AppStateChange().issue(preferencesSaveIssue(failure)));
}

QCoro::Task<void> PreferenceOperations::writePreferences(ClientPreferences preferences) {
    auto writing = boundedWrite(m_pipeline.services().settings->storePreferences(std::move(preferences)));
    co_await writing;
}

QCoro::Task<void> PreferenceOperations::writeCaptureMode(CaptureMode mode) {
    auto writing = boundedWrite(m_pipeline.services().settings->storeCaptureMode(mode));
    co_await writing;
}

QCoro::Task<void> PreferenceOperations::boundedWrite(QCoro::Task<void> storing) {
    // withTimeout on the pipeline's clock fails the store once settingsWriteTimeoutMs has passed.
    auto bounded = withTimeout(m_pipeline.clock(), settingsWriteTimeoutMs, std::move(storing),
                               QStringLiteral("客户端设置保存超时"));
    co_await bounded;
}

QCoro::Task<OperationResult> PreferenceOperations::setCaptureMode(CaptureMode mode) {
    auto self = m_pipeline.hold();
    if (mode == m_pipeline.state().captureMode())
        co_return OperationResult::succeeded();
    auto action = [this, mode] { return switchCaptureMode(mode); };
    auto running = runOperation(AppOperation::switchingCaptureMode, action);
    co_return co_await running;
}

QCoro::Task<void> PreferenceOperations::switchCaptureMode(CaptureMode mode) {
    // Thrown inside runOperation, so it becomes the operation's issue and a failed result.
    if (!captureModeChangeable(m_pipeline.platform()))
        throw StateError(QStringLiteral("当前平台不支持切换流量接管模式"));
    // The switch holds the connection slot, so no connect or disconnect interleaves with it.
    co_await waitUntilIdle(m_connection.flight());
    auto body = [this, mode] { return switchCaptureModeHoldingConnection(mode); };
    auto running = m_connection.flight().run(body);
    co_await running;
}

QCoro::Task<void> PreferenceOperations::switchCaptureModeHoldingConnection(CaptureMode mode) {
    if (!m_pipeline.live())
        co_return;
    // The capture mode is a setting of the runtime process, changed with the tunnel down.
    const bool wasConnected = m_pipeline.state().connection().phase == ConnectionPhase::connected;
    if (wasConnected)
        co_await m_connection.connectionChange(false, true);
    auto setting = m_pipeline.runtime().setCaptureMode(mode);
    co_await setting;
    if (m_pipeline.mounted())
        m_pipeline.publish(AppStateChange().captureMode(mode));
    // Recovery runs before the reconnect, which needs an initialized runtime.
    if (m_pipeline.runtime().needsInitialize())
        co_await m_startup.recoverIfNeeded();
    // The write task is created before the reconnect and awaited only after it.
    auto writing = writeCaptureMode(mode);
    std::exception_ptr reconnectFailure;
    if (wasConnected) {
        try {
            co_await m_connection.connectionChange(true, true);
        } catch (...) {
            reconnectFailure = std::current_exception();
        }
    }
    std::exception_ptr writeFailure;
    try {
        co_await writing;
    } catch (...) {
        writeFailure = std::current_exception();
    }
    // Both are awaited before either is rethrown; a reconnect failure takes precedence over a
    // write failure.
    if (reconnectFailure)
        std::rethrow_exception(reconnectFailure);
    if (writeFailure)
        std::rethrow_exception(writeFailure);
}

} // namespace brimlo
