#pragma once
// The tunnel: the user's connect and disconnect, the disconnect forced by the service, and
// the foreground flag that tells the runtime how closely to observe. Connection changes hold
// one slot, so no two of them (nor a capture-mode switch) interleave.

#include "common/single_flight.h"
#include "controller/command_pipeline.h"
#include "controller/topics/refresh_schedule.h"

namespace brimlo {

class ConnectionControl {
public:
    ConnectionControl(CommandPipeline &pipeline, RefreshSchedule &refresh) : m_pipeline(pipeline), m_refresh(refresh) {}

    // Never fail: a failure becomes the state's issue.
    QCoro::Task<void> connect() { return toggle(true); }
    QCoro::Task<void> disconnect() { return toggle(false); }
    // Reports a failure like connect and disconnect, and rethrows it.
    QCoro::Task<void> changeConnection(bool connect);
    // The change itself, for callers that already hold the connection slot.
    QCoro::Task<void> connectionChange(bool connect, bool rethrow);
    QCoro::Task<void> forcedDisconnect();
    SingleFlight<void> &flight() { return m_connectionTask; }

    QCoro::Task<void> setForeground(bool visible);
    bool foreground() const { return m_foreground; }

private:
    QCoro::Task<void> toggle(bool connect);
    QCoro::Task<void> toggleBody(bool connect);
    QCoro::Task<void> forcedDisconnectBody();

    CommandPipeline &m_pipeline;
    RefreshSchedule &m_refresh;
    SingleFlight<void> m_connectionTask;
    SingleFlight<void> m_toggleTask;
    bool m_foreground = true;
    qint64 m_foregroundGeneration = 0;
};

} // namespace brimlo
