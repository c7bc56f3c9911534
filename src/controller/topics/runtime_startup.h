#pragma once
// Start-up and runtime recovery: reads the device identity and the installed version,
// initializes the runtime with them, and initializes a fresh runtime again whenever the link
// reports that the current one has not been initialized.

#include "common/single_flight.h"
#include "controller/command_pipeline.h"
#include "controller/topics/refresh_schedule.h"

#include <optional>

namespace brimlo {

class RuntimeStartup {
public:
    RuntimeStartup(CommandPipeline &pipeline, RefreshSchedule &refresh) : m_pipeline(pipeline), m_refresh(refresh) {}

    QCoro::Task<void> start();
    QCoro::Task<void> retryStartup();
    // Initializes a runtime that needs it; concurrent callers join one recovery.
    QCoro::Task<void> recoverIfNeeded();
    // Start-up read what a recovery needs.
    bool canRecover() const { return m_identity && m_installedVersion; }

private:
    QCoro::Task<void> loadStartup();
    QCoro::Task<void> identityLoaded(SharedDeviceIdentity identity, ClientVersion installedVersion);
    QCoro::Task<void> initialize(SharedDeviceIdentity identity);
    QCoro::Task<void> recoverRuntime();

    CommandPipeline &m_pipeline;
    RefreshSchedule &m_refresh;
    SingleFlight<void> m_startupLoader;
    SingleFlight<void> m_recoveryTask;
    SharedDeviceIdentity m_identity;
    std::optional<ClientVersion> m_installedVersion;
};

} // namespace brimlo
