#pragma once
// The controller's view of the runtime: one call per command, each answered with a validated
// reply, and the stream of what the runtime link observes on its own. RuntimeSession provides
// it in the application; tests script it.

#include "platform/capture_mode.h"
#include "runtime/schemas/records.h"
#include "runtime/session/initialize_params.h"
#include "runtime/session/runtime_command.h"
#include "runtime/session/runtime_event_stream.h"

#include <QCoroTask>
#include <QList>

namespace brimlo {

class RuntimeLink {
public:
    virtual ~RuntimeLink() = default;

    virtual QCoro::Task<RuntimeResponse> initialize(InitializeParams params) = 0;
    // The commands without parameters: status, refreshAccess, sync, connect, disconnect,
    // connectionStatus.
    virtual QCoro::Task<RuntimeResponse> run(RuntimeCommand command) = 0;
    virtual QCoro::Task<RuntimeResponse> setPreferences(ClientPreferences preferences) = 0;
    virtual QCoro::Task<void> setCaptureMode(CaptureMode mode) = 0;
    // May relaunch the runtime with the privilege the capture mode needs.
    virtual QCoro::Task<void> prepareForConnect() = 0;
    virtual QCoro::Task<QList<InstalledApplication>> listInstalledApps() = 0;
    // The window is visible; the link observes more often while it is.
    virtual QCoro::Task<void> setVisible(bool visible) = 0;
    // The runtime (current or next) has not accepted initialize yet.
    virtual bool needsInitialize() const = 0;
    virtual RuntimeEventStream &events() = 0;
};

} // namespace brimlo
