#pragma once
// The controller's part of quitting: the tunnel must be confirmed down before the program
// ends, or the user learns why it keeps running.

#include "controller/command_pipeline.h"
#include "controller/topics/refresh_schedule.h"
#include "controller/topics/runtime_startup.h"

namespace brimlo {

class QuitPreparation {
public:
    QuitPreparation(CommandPipeline &pipeline, RuntimeStartup &startup, RefreshSchedule &refresh)
        : m_pipeline(pipeline), m_startup(startup), m_refresh(refresh) {}

    // Stops the controller and disconnects; on failure the controller runs on and this throws.
    QCoro::Task<void> prepareQuit();
    // The desktop could not end the program after the controller had stopped.
    void reportPlatformQuitFailure();
    void dismissShutdownIssue();

private:
    CommandPipeline &m_pipeline;
    RuntimeStartup &m_startup;
    RefreshSchedule &m_refresh;
};

} // namespace brimlo
