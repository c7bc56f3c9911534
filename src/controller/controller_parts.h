#pragma once
// The pieces AppController delegates to: the command pipeline and one part per topic, each
// holding references to the parts it builds on (declared before it).

#include "controller/command_pipeline.h"
#include "controller/topics/access_and_update.h"
#include "controller/topics/connection_control.h"
#include "controller/topics/installed_apps_loader.h"
#include "controller/topics/preference_operations.h"
#include "controller/topics/quit_preparation.h"
#include "controller/topics/refresh_schedule.h"
#include "controller/topics/runtime_event_intake.h"
#include "controller/topics/runtime_startup.h"

namespace brimlo {

struct ControllerParts {
    explicit ControllerParts(ControllerServices services) : pipeline(std::move(services)) {}

    CommandPipeline pipeline;
    RefreshSchedule refresh{pipeline};
    RuntimeStartup startup{pipeline, refresh};
    ConnectionControl connection{pipeline, refresh};
    RuntimeEventIntake events{pipeline, connection, refresh};
    PreferenceOperations preferences{pipeline, startup, connection};
    InstalledAppsLoader installedApps{pipeline};
    AccessAndUpdate access{pipeline, refresh};
    QuitPreparation quit{pipeline, startup, refresh};
};

} // namespace brimlo
