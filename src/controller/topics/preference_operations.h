#pragma once
// The user's choices that the runtime must accept before the state shows them: route, routing
// mode, LAN sharing, per-app rules and the capture mode. One runs at a time; what the runtime
// accepted is then written to the settings file for the next start.

#include "common/latest_only_queue.h"
#include "controller/command_pipeline.h"
#include "controller/operation_result.h"
#include "controller/route_choice.h"
#include "controller/topics/connection_control.h"
#include "controller/topics/runtime_startup.h"

namespace brimlo {

class PreferenceOperations {
public:
    static constexpr qint64 settingsWriteTimeoutMs = 5000;

    PreferenceOperations(CommandPipeline &pipeline, RuntimeStartup &startup, ConnectionControl &connection)
        : m_pipeline(pipeline), m_startup(startup), m_connection(connection) {}

    QCoro::Task<OperationResult> applyRoute(RouteChoice choice);
    QCoro::Task<OperationResult> setRoutingMode(RoutingMode mode);
    QCoro::Task<OperationResult> setLanSharing(bool enabled);
    QCoro::Task<OperationResult> applyPerAppRules(PerAppRules rules);
    QCoro::Task<OperationResult> setCaptureMode(CaptureMode mode);
    // Writes preferences the runtime accepted; only the newest write's failure is reported.
    QCoro::Task<void> persistPreferences(ClientPreferences preferences);

private:
    QCoro::Task<OperationResult> runOperation(AppOperation operation, std::function<QCoro::Task<void>()> action);
    QCoro::Task<OperationResult> changePreferences(ClientPreferences preferences, AppOperation operation);
    QCoro::Task<void> sendPreferences(ClientPreferences preferences);
    QCoro::Task<void> writePreferences(ClientPreferences preferences);
    QCoro::Task<void> switchCaptureMode(CaptureMode mode);
    QCoro::Task<void> switchCaptureModeHoldingConnection(CaptureMode mode);
    QCoro::Task<void> writeCaptureMode(CaptureMode mode);
    // A settings write that gives up after settingsWriteTimeoutMs.
    QCoro::Task<void> boundedWrite(QCoro::Task<void> storing);

    CommandPipeline &m_pipeline;
    RuntimeStartup &m_startup;
    ConnectionControl &m_connection;
    LatestOnlyQueue m_persistQueue;
};

} // namespace brimlo
