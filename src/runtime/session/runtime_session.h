#pragma once
// The runtime link the controller holds: one typed operation per runtime command, every reply
// validated and decoded into records once (bootstraps rated for the client the last initialize
// described), the last connection status kept, and the tunnel observed by an adaptive
// connection-status poll whose findings are pushed as RuntimeEvents.

#include "common/clock.h"
#include "platform/capture_mode.h"
#include "runtime/runtime_client_api.h"
#include "runtime/schemas/records.h"
#include "runtime/session/initialize_params.h"
#include "runtime/session/runtime_command.h"
#include "runtime/session/runtime_event.h"
#include "runtime/session/runtime_event_stream.h"

#include <QCoroTask>
#include <QList>

#include <memory>

namespace brimlo {

class RuntimeSession {
public:
    // The production session over a new RuntimeClient and the system clock.
    RuntimeSession();
    // The clock must outlive the session and everything still running for it.
    explicit RuntimeSession(std::shared_ptr<RuntimeClientApi> client, Clock &clock = systemClock());
    // Stops polling and closes the event stream; stopping the runtime is close()'s job.
    ~RuntimeSession();
    RuntimeSession(const RuntimeSession &) = delete;
    RuntimeSession &operator=(const RuntimeSession &) = delete;

    // Counted commands: they hold polls back while in flight and invalidate a poll under way.
    QCoro::Task<RuntimeResponse> initialize(InitializeParams params);
    QCoro::Task<RuntimeResponse> refreshAccess();
    QCoro::Task<RuntimeResponse> sync();
    QCoro::Task<RuntimeResponse> connect();
    // Sends "stop"; with no runtime to ask, the result is the stopped status.
    QCoro::Task<RuntimeResponse> disconnect();
    QCoro::Task<RuntimeResponse> setPreferences(ClientPreferences preferences);
    QCoro::Task<void> setCaptureMode(CaptureMode mode);
    // Makes sure the runtime has the privilege the capture mode needs (may relaunch it).
    QCoro::Task<void> prepareForConnect();

    // Uncounted commands.
    QCoro::Task<RuntimeResponse> status();
    QCoro::Task<RuntimeResponse> connectionStatus();
    QCoro::Task<QList<InstalledApplication>> listInstalledApps();

    // The commands that need no parameters, by name; initialize and setPreferences fail with
    // a StateError because they need their typed parameters.
    QCoro::Task<RuntimeResponse> run(RuntimeCommand command);

    // Whether the client window is visible; a hidden window is polled less often and is told
    // only of changes.
    void setVisible(bool visible);
    // The runtime (current or next) has not accepted initialize yet.
    bool needsInitialize() const;
    // Status, traffic-sample and error events in the order they happened.
    RuntimeEventStream &events();
    // Stops polling, shuts the runtime down and closes the event stream. Runs once; every call
    // shares the first call's outcome. Afterwards every operation fails.
    QCoro::Task<void> close();

    // The status of the last accepted reply.
    const ConnectionStatus &lastStatus() const;
    // The last bootstrap still lists entry nodes whose round-trip time is unmeasured.
    bool rttPending() const;
    bool isVisible() const;
    bool isPolling() const;
    bool isClosed() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace brimlo
