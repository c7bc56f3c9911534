#pragma once
// The list of installed applications the per-app proxy page picks from (Android only). A
// reset or the controller's end invalidates a running load, whose result is then dropped.

#include "common/single_flight.h"
#include "controller/command_pipeline.h"

#include <QList>

namespace brimlo {

class InstalledAppsLoader {
public:
    explicit InstalledAppsLoader(CommandPipeline &pipeline) : m_pipeline(pipeline) {}

    QCoro::Task<void> load();
    void reset();
    void invalidate() { ++m_generation; }

private:
    QCoro::Task<QList<InstalledApplication>> list();

    CommandPipeline &m_pipeline;
    SingleFlight<QList<InstalledApplication>> m_task;
    qint64 m_generation = 0;
};

} // namespace brimlo
