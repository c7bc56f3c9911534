#pragma once
// What the runtime pushes on its own (status, traffic samples, errors) while a tunnel is
// observed: queued briefly, then folded into the state one at a time as microtasks. Events
// from before the latest command are stale and dropped.

#include "controller/command_pipeline.h"
#include "controller/event_queue.h"
#include "controller/topics/connection_control.h"
#include "controller/topics/refresh_schedule.h"

namespace brimlo {

class RuntimeEventIntake {
public:
    RuntimeEventIntake(CommandPipeline &pipeline, ConnectionControl &connection, RefreshSchedule &refresh)
        : m_pipeline(pipeline), m_connection(connection), m_refresh(refresh) {}

    // Listens to the runtime link until stop().
    void subscribe();
    void stop();
    void accept(const RuntimeEvent &event);
    qsizetype queuedEvents() const { return m_queue.size(); }

private:
    QCoro::Task<void> drain();
    QCoro::Task<void> handleEvent(QueuedRuntimeEvent entry);

    CommandPipeline &m_pipeline;
    ConnectionControl &m_connection;
    RefreshSchedule &m_refresh;
    RuntimeEventQueue m_queue;
    bool m_drainScheduled = false;
    RuntimeEventSubscription m_subscription;
};

} // namespace brimlo
