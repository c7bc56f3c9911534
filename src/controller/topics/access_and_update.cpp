/*
 * Carries out the gate pages' actions through the command pipeline. Each action holds the pipeline
 * alive, returns early once the pipeline is no longer live, and reports a failure as an issue or a
 * notice. Access refreshes share the refresh schedule's single-flight slot and timer with periodic
 * refreshes, while update-page requests use a slot of their own.
 */
#include "controller/topics/access_and_update.h"

#include "controller/flight_wait.h"
#include "copy/operation_issues.h"
#include "protocol/web_url.h"

namespace brimlo {

QCoro::Task<void> AccessAndUpdate::refreshAccess() {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live())
        co_return;
    // Cancels the pending timer and waits out any refresh already running, so this refresh takes a
    // free slot instead of joining the earlier run's result.
    m_refresh.cancelAccessTimer();
    co_await waitUntilIdle(m_refresh.flight());
    std::exception_ptr failure;
    // Liveness and the need for access are checked again after the wait, because the earlier
    // refresh or a stop may have changed them.
    if (m_pipeline.live() && m_pipeline.state().accessRequired()) {
        try {
            // Through the refresh slot, so a timer refresh joins this one instead of racing it.
            auto body = [this] { return refreshAccessBody(); };
            auto running = m_refresh.flight().run(body);
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The failure is published only while mounted; the next refresh is scheduled whether or not
    // this one failed, as long as the pipeline is live.
    if (failure && m_pipeline.mounted())
        m_pipeline.publish(AppStateChange().issue(accessRefreshIssue(failure)));
    if (m_pipeline.live())
        m_refresh.schedule();
}

QCoro::Task<void> AccessAndUpdate::refreshAccessBody() {
    // The body makes its own check, so any run of it skips the command once access is no longer
    // required.
    if (m_pipeline.state().accessRequired())
        co_await m_pipeline.runCommand(RuntimeCommand::refreshAccess);
}

QCoro::Task<void> AccessAndUpdate::openAuthorizationLink() {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live())
        co_return;
    const QString link = m_pipeline.state().access().authorizationUrl;
    // A link that isSafeWebUrl rejects under the 2048 limit is never handed to the links service;
    // an issue is published in its place.
    if (!isSafeWebUrl(link, authorizationUrlMaxLength)) {
        m_pipeline.publish(AppStateChange().issue(authorizationUrlIssue()));
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto opening = m_pipeline.services().links->open(link, authorizationUrlMaxLength);
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && m_pipeline.live())
        m_pipeline.publish(AppStateChange().issue(authorizationOpenIssue(failure)));
}

QCoro::Task<void> AccessAndUpdate::openUpdatePage(std::weak_ptr<UpdateNoticeSink> notices) {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live())
        co_return;
    auto body = [this, notices] { return openUpdatePageBody(notices); };
    // This request runs through its own slot, so a second request made while the first is still
    // opening joins it rather than asking the browser again.
    auto running = m_updatePageTask.run(body);
    co_await running;
}

QCoro::Task<void> AccessAndUpdate::openUpdatePageBody(std::weak_ptr<UpdateNoticeSink> notices) {
    const UpdateInfo update = m_pipeline.state().update();
    // Only the available and required levels have a page to open; at any other level the sink, if
    // it still exists, shows the no-update notice.
    if (update.level != ClientUpdateLevel::available && update.level != ClientUpdateLevel::required) {
        if (const std::shared_ptr<UpdateNoticeSink> sink = notices.lock())
            sink->showUpdateNotice(noUpdateIssue());
        co_return;
    }
    bool failed = false;
    try {
        auto opening = m_pipeline.services().links->open(update.downloadUrl);
        co_await opening;
    } catch (...) {
        failed = true;
    }
    // On failure the notice goes to the sink only if it still exists, and the exception is not
    // passed on to callers.
    if (!failed)
        co_return;
    if (const std::shared_ptr<UpdateNoticeSink> sink = notices.lock())
        sink->showUpdateNotice(updatePageIssue());
}

} // namespace brimlo
