/*
 * Connects the controller's topic parts and forwards each public operation to the part that owns
 * it. create() builds the parts; build() then gives the command pipeline the follow-ups it runs
 * after replies, subscribes to runtime events and posts start-up. dispose() unmounts the pipeline
 * before it stops the other parts. Most operations are one-line delegations, so their behaviour
 * lives in the parts.
 */
#include "controller/app_controller.h"

#include "controller/controller_parts.h"

namespace brimlo {

std::shared_ptr<AppController> AppController::create(ControllerServices services) {
    // The constructor is private, and build() needs weak_from_this(), which yields an empty
    // reference until a shared_ptr owns the object. That is why construction and build are two
    // separate steps.
    std::shared_ptr<AppController> controller(new AppController(std::move(services)));
    controller->build();
    return controller;
}

AppController::AppController(ControllerServices services)
    : m_parts(std::make_unique<ControllerParts>(std::move(services))) {}

AppController::~AppController() = default;

void AppController::build() {
    ControllerParts &parts = *m_parts;
    // Each follow-up captures the parts by reference. It therefore depends on the controller,
    // which owns the parts, still existing when the follow-up runs.
    ReplyFollowUps followUps;
    followUps.recoverRuntime = [&parts] { return parts.startup.recoverIfNeeded(); };
    followUps.scheduleRefresh = [&parts] { parts.refresh.schedule(); };
    followUps.refreshSoon = [&parts] { parts.refresh.refreshSoon(); };
    followUps.forcedDisconnect = [&parts] { return parts.connection.forcedDisconnect(); };
    followUps.persistPreferences = [&parts](ClientPreferences preferences) {
        return parts.preferences.persistPreferences(std::move(preferences));
    };
    // The pipeline gets a weak reference to the controller, not an owning one.
    parts.pipeline.attach(weak_from_this(), std::move(followUps));
    parts.events.subscribe();
    // Start-up must not run inside the build: the reader that created the controller gets the
    // initial state first.
    parts.pipeline.post([&parts] { parts.startup.start(); });
}

// The state, the clock and the platform name all come from the pipeline, which holds the published
// state.
const AppStateStore &AppController::store() const { return m_parts->pipeline.store(); }
Clock &AppController::clock() const { return m_parts->pipeline.clock(); }
const QString &AppController::platform() const { return m_parts->pipeline.platform(); }
bool AppController::isMounted() const { return m_parts->pipeline.mounted(); }

void AppController::dispose() {
    // Unmounting comes first, so an operation that resumes later finds the controller stopped
    // before the timers and the event subscription go away.
    m_parts->pipeline.unmount();
    m_parts->installedApps.invalidate();
    m_parts->refresh.stopTimers();
    m_parts->events.stop();
}

QCoro::Task<void> AppController::retryStartup() { return m_parts->startup.retryStartup(); }
QCoro::Task<void> AppController::refresh(bool report) { return m_parts->refresh.refresh(report); }

void AppController::dismissIssue(std::optional<ClientIssue> issue) {
    CommandPipeline &pipeline = m_parts->pipeline;
    // There is nothing to dismiss when the controller is stopped or when no issue is shown.
    if (!pipeline.mounted() || !state().issue())
        return;
    // When an issue is given, only that same issue is cleared; a different issue published in the
    // meantime stays.
    if (issue && *issue != *state().issue())
        return;
    pipeline.publish(AppStateChange().clearIssue());
}

void AppController::dismissShutdownIssue() { m_parts->quit.dismissShutdownIssue(); }

QCoro::Task<void> AppController::connect() { return m_parts->connection.connect(); }
QCoro::Task<void> AppController::disconnect() { return m_parts->connection.disconnect(); }
QCoro::Task<void> AppController::changeConnection(bool connect) {
    return m_parts->connection.changeConnection(connect);
}
QCoro::Task<void> AppController::setForeground(bool visible) { return m_parts->connection.setForeground(visible); }

QCoro::Task<OperationResult> AppController::applyRoute(RouteChoice choice) {
    return m_parts->preferences.applyRoute(std::move(choice));
}
QCoro::Task<OperationResult> AppController::setRoutingMode(RoutingMode mode) {
    return m_parts->preferences.setRoutingMode(mode);
}
QCoro::Task<OperationResult> AppController::setLanSharing(bool enabled) {
    return m_parts->preferences.setLanSharing(enabled);
}
QCoro::Task<OperationResult> AppController::applyPerAppRules(PerAppRules rules) {
    return m_parts->preferences.applyPerAppRules(std::move(rules));
}
QCoro::Task<OperationResult> AppController::setCaptureMode(CaptureMode mode) {
    return m_parts->preferences.setCaptureMode(mode);
}
QCoro::Task<void> AppController::loadInstalledApps() { return m_parts->installedApps.load(); }
void AppController::resetInstalledApps() { m_parts->installedApps.reset(); }

QCoro::Task<void> AppController::refreshAccess() { return m_parts->access.refreshAccess(); }
QCoro::Task<void> AppController::openAuthorizationLink() { return m_parts->access.openAuthorizationLink(); }
QCoro::Task<void> AppController::openUpdatePage(std::weak_ptr<UpdateNoticeSink> notices) {
    return m_parts->access.openUpdatePage(std::move(notices));
}

QCoro::Task<void> AppController::prepareQuit() { return m_parts->quit.prepareQuit(); }
void AppController::reportPlatformQuitFailure() { m_parts->quit.reportPlatformQuitFailure(); }

} // namespace brimlo
