#pragma once
// The user's actions on the gate pages: refreshing device authorization, opening the
// authorization link, and opening the update page (or telling why not).

#include "common/single_flight.h"
#include "controller/command_pipeline.h"
#include "controller/topics/refresh_schedule.h"
#include "controller/update_notice_sink.h"

#include <memory>

namespace brimlo {

class AccessAndUpdate {
public:
    static constexpr qsizetype authorizationUrlMaxLength = 2048;

    AccessAndUpdate(CommandPipeline &pipeline, RefreshSchedule &refresh) : m_pipeline(pipeline), m_refresh(refresh) {}

    QCoro::Task<void> refreshAccess();
    QCoro::Task<void> openAuthorizationLink();
    // A second request while the browser is being asked joins the first.
    QCoro::Task<void> openUpdatePage(std::weak_ptr<UpdateNoticeSink> notices);

private:
    QCoro::Task<void> refreshAccessBody();
    QCoro::Task<void> openUpdatePageBody(std::weak_ptr<UpdateNoticeSink> notices);

    CommandPipeline &m_pipeline;
    RefreshSchedule &m_refresh;
    SingleFlight<void> m_updatePageTask;
};

} // namespace brimlo
