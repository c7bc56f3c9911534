// The preference operations: one at a time, each accepted by the runtime before the state
// shows it, and the writes that keep the accepted choices for the next start.

#include "common/async_time.h"
#include "common/failures.h"
#include "controller/app_controller.h"
#include "controller/flight_wait.h"
#include "copy/operation_issues.h"
#include "platform/platform_name.h"

namespace brimlo {

// Refuses when not live or busy, without touching the state. Otherwise it marks the operation,
// clears any issue and runs the action. The operation is reset to idle only if it is still the one
// set here. The result carries the issue on failure.
QCoro::Task<OperationResult> AppController::runOperation(AppOperation operation,
                                                         std::function<QCoro::Task<void>()> action) {
    auto self = shared_from_this();
    if (!live() || state().isBusy())
        co_return OperationResult::failed(busyRefusalIssue());
    publish(AppStateChange().operation(operation).clearIssue());
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // An operation that changed meanwhile is not overwritten with idle.
        if (m_mounted && state().operation() == operation)
            publish(AppStateChange().operation(AppOperation::idle));
        co_return OperationResult::succeeded();
    }
    // The category follows the operation, not the error.
    std::optional<ClientIssue> issue;
    std::exception_ptr classifyFailure;
    try {
        issue = operationFailureIssue(failure, operation);
    } catch (...) {
        classifyFailure = std::current_exception();
    }
    if (issue && m_mounted)
        publish(AppStateChange().issue(issue));
    if (m_mounted && state().operation() == operation)
        publish(AppStateChange().operation(AppOperation::idle));
    if (classifyFailure)
        std::rethrow_exception(classifyFailure);
    co_return OperationResult::failed(*issue);
}

QCoro::Task<OperationResult> AppController::applyRoute(RouteChoice choice) {
    auto self = shared_from_this();
    // A route unusable under the current runtime configuration fails at once, before any busy
    // check or state change.
    const RouteProblem problem = routeProblem(choice, state().runtimeConfiguration());
    if (problem != RouteProblem::none)
        co_return OperationResult::failed(routeUnusableIssue(problem));
    ClientPreferences preferences = state().preferences();
    preferences.entryNode = choice.entryNode;
    preferences.hostSlug = choice.hostSlug;
    // An unchanged route succeeds without a command, even while busy.
    if (preferences == state().preferences())
        co_return OperationResult::succeeded();
    auto action = [this, preferences] { return sendPreferences(preferences); };
    auto running = runOperation(AppOperation::switchingRoute, action);
    co_return co_await running;
}

QCoro::Task<OperationResult> AppController::setRoutingMode(RoutingMode mode) {
    ClientPreferences preferences = state().preferences();
    preferences.routingMode = mode;
    return changePreferences(std::move(preferences), AppOperation::savingPreferences);
}

QCoro::Task<OperationResult> AppController::setLanSharing(bool enabled) {
    ClientPreferences preferences = state().preferences();
    preferences.lanSharingEnabled = enabled;
    return changePreferences(std::move(preferences), AppOperation::savingPreferences);
}

QCoro::Task<OperationResult> AppController::applyPerAppRules(PerAppRules rules) {
    // Per-app rules always run in global routing.
    ClientPreferences preferences = state().preferences();
    preferences.perApp = std::move(rules);
    preferences.routingMode = RoutingMode::global;
    return changePreferences(std::move(preferences), AppOperation::applyingAndroidProxySettings);
}

QCoro::Task<OperationResult> AppController::changePreferences(ClientPreferences preferences, AppOperation operation) {
    auto self = shared_from_this();
    // Equal preferences succeed with nothing sent, so repeating a choice is never refused as busy.
    if (preferences == state().preferences())
        co_return OperationResult::succeeded();
    auto action = [this, preferences] { return sendPreferences(preferences); };
    auto running = runOperation(operation, action);
    co_return co_await running;
}

QCoro::Task<void> AppController::sendPreferences(ClientPreferences preferences) {
    // The call captures the preferences by value, so the command sends the values from when it was
    // started; the state takes them only from the runtime's reply inside runCommand.
    CommandCall call = [this, preferences] { return m_services.runtime->setPreferences(preferences); };
    auto running = runCommand(RuntimeCommand::setPreferences, std::move(call));
    co_await running;
}

QCoro::Task<void> AppController::persistPreferences(ClientPreferences preferences) {
    auto self = shared_from_this();
    auto write = [this, preferences] { return writePreferences(preferences); };
    auto queued = m_persistQueue.run(write);
    // Read right after queuing, so it names this write. Example: writes 1 and 2 are queued and 1
    // then fails; latest is 2, so 1's failure is not shown.
    const qint64 number = m_persistQueue.latest();
    std::exception_ptr failure;
    try {
        co_await queued;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest write's failure is worth telling: an older one has been superseded.
    if (failure && number == m_persistQueue.latest() && live())
        publish(AppStateChange().issue(preferencesSaveIssue(failure)));
}

QCoro::Task<void> AppController::writePreferences(ClientPreferences preferences) {
    auto storing = m_services.settings->storePreferences(std::move(preferences));
    // Each settings write is bounded by settingsWriteTimeoutMs; running out fails the write with
    // the given message.
    auto bounded =
        withTimeout(m_clock, settingsWriteTimeoutMs, std::move(storing), QStringLiteral("客户端设置保存超时"));
    co_await bounded;
}

QCoro::Task<void> AppController::writeCaptureMode(CaptureMode mode) {
    auto storing = m_services.settings->storeCaptureMode(mode);
    auto bounded =
        withTimeout(m_clock, settingsWriteTimeoutMs, std::move(storing), QStringLiteral("客户端设置保存超时"));
    co_await bounded;
}

QCoro::Task<OperationResult> AppController::setCaptureMode(CaptureMode mode) {
    auto self = shared_from_this();
    // Choosing the current mode succeeds without starting an operation.
    if (mode == state().captureMode())
        co_return OperationResult::succeeded();
    auto action = [this, mode] { return switchCaptureMode(mode); };
    auto running = runOperation(AppOperation::switchingCaptureMode, action);
    co_return co_await running;
}

QCoro::Task<void> AppController::switchCaptureMode(CaptureMode mode) {
    // On a platform that cannot change the mode, this error reaches runOperation and becomes the
    // switch's issue.
    if (!captureModeChangeable(m_platform))
        throw StateError(QStringLiteral("当前平台不支持切换流量接管模式"));
    // The switch holds the connection slot, so no connect or disconnect interleaves with it.
    co_await waitUntilIdle(m_connectionTask);
    auto body = [this, mode] { return switchCaptureModeHoldingConnection(mode); };
    auto running = m_connectionTask.run(body);
    co_await running;
}

QCoro::Task<void> AppController::switchCaptureModeHoldingConnection(CaptureMode mode) {
    if (!live())
        co_return;
    // The capture mode is a setting of the runtime process, changed with the tunnel down.
    const bool wasConnected = state().connection().phase == ConnectionPhase::connected;
    if (wasConnected)
        co_await connectionChange(false, true);
    auto setting = m_services.runtime->setCaptureMode(mode);
    co_await setting;
    // The new mode is shown only after the runtime accepted it.
    if (m_mounted)
        publish(AppStateChange().captureMode(mode));
    // A runtime that needs initializing after the switch is recovered before the reconnect.
    if (m_services.runtime->needsInitialize())
        co_await recoverIfNeeded();
    // The write's task is made before the reconnect and awaited after it, whatever the reconnect's
    // outcome.
    auto writing = writeCaptureMode(mode);
    std::exception_ptr reconnectFailure;
    if (wasConnected) {
        try {
            co_await connectionChange(true, true);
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
    // A reconnect failure is reported ahead of a write failure; either one reaches runOperation.
    if (reconnectFailure)
        std::rethrow_exception(reconnectFailure);
    if (writeFailure)
        std::rethrow_exception(writeFailure);
}

QCoro::Task<void> AppController::loadInstalledApps() {
    auto self = shared_from_this();
    if (m_platform != androidPlatform() || !live())
        co_return;
    // resetInstalledApps bumps the generation, so a load that ends after a reset publishes
    // nothing.
    const qint64 generation = m_installedAppsGeneration;
    publish(AppStateChange().installedAppsLoadState(InstalledAppsLoadState::loading).clearIssue());
    std::optional<QList<InstalledApplication>> applications;
    std::exception_ptr failure;
    try {
        auto body = [this] { return listInstalledApps(); };
        auto loading = m_installedAppsTask.run(body);
        applications = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!m_mounted || generation != m_installedAppsGeneration)
        co_return;
    if (failure)
        publish(
            AppStateChange().installedAppsLoadState(InstalledAppsLoadState::failed).issue(installedAppsIssue(failure)));
    else
        publish(AppStateChange().installedApps(*applications).installedAppsLoadState(InstalledAppsLoadState::ready));
}

QCoro::Task<QList<InstalledApplication>> AppController::listInstalledApps() {
    auto listing = m_services.runtime->listInstalledApps();
    co_return co_await listing;
}

void AppController::resetInstalledApps() {
    // Bumped before the early return, so any load still running is dropped even when there is
    // nothing to clear.
    ++m_installedAppsGeneration;
    const std::optional<ClientIssue> &issue = state().issue();
    // Only a preferences-scoped issue shown with a failed load is cleared with the list; any other
    // issue stays.
    const bool failedIssue = state().installedAppsLoadState() == InstalledAppsLoadState::failed && issue &&
                             issue->scope() == ClientIssueScope::preferences;
    if (state().installedApps().isEmpty() && state().installedAppsLoadState() == InstalledAppsLoadState::idle &&
        !failedIssue)
        return;
    if (!m_mounted)
        return;
    publish(AppStateChange()
                .installedApps(QList<InstalledApplication>())
                .installedAppsLoadState(InstalledAppsLoadState::idle)
                .clearIssue(failedIssue));
}

} // namespace brimlo
