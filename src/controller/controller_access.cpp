// Device authorization and the update page: the user's actions on the gate pages.

#include "common/failures.h"
#include "controller/app_controller.h"
#include "controller/flight_wait.h"
#include "copy/operation_issues.h"
#include "protocol/web_url.h"

namespace brimlo {

// Holds a shared pointer to the controller for the whole call, so no wait resumes into freed
// memory. After the refresh slot goes idle, it runs the body through that slot only while access
// is still required. A failure becomes the state's issue.
QCoro::Task<void> AppController::refreshAccess() {
    auto self = shared_from_this();
    if (!live())
        co_return;
    m_accessTimer.reset();
    // Waits out any running refresh first, so the check below sees the state that refresh left.
    co_await waitUntilIdle(m_refreshTask);
    std::exception_ptr failure;
    if (live() && state().accessRequired()) {
        try {
            // Through the refresh slot, so a timer refresh joins this one instead of racing it.
            auto body = [this] { return refreshAccessBody(); };
            auto running = m_refreshTask.run(body);
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The issue is shown whenever the page is mounted, even if stopped, but the next refresh is
    // scheduled only while live.
    if (failure && m_mounted)
        publish(AppStateChange().issue(accessRefreshIssue(failure)));
    if (live())
        scheduleRefresh();
}

QCoro::Task<void> AppController::refreshAccessBody() {
    // Checked again here because this body may run after the state stopped requiring access.
    if (state().accessRequired())
        co_await runCommand(RuntimeCommand::refreshAccess);
}

QCoro::Task<void> AppController::openAuthorizationLink() {
    auto self = shared_from_this();
    if (!live())
        co_return;
    const QString link = state().access().authorizationUrl;
    // An unsafe or overlong link is never opened; the user gets an issue instead.
    if (!isSafeWebUrl(link, authorizationUrlMaxLength)) {
        publish(AppStateChange().issue(authorizationUrlIssue()));
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto opening = m_services.links->open(link, authorizationUrlMaxLength);
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure to open is shown only while the controller is still live.
    if (failure && live())
        publish(AppStateChange().issue(authorizationOpenIssue(failure)));
}

QCoro::Task<void> AppController::openUpdatePage(std::weak_ptr<UpdateNoticeSink> notices) {
    auto self = shared_from_this();
    if (!live())
        co_return;
    // A second request while the browser is being asked joins the first.
    auto body = [this, notices] { return openUpdatePageBody(notices); };
    auto running = m_updatePageTask.run(body);
    co_await running;
}

QCoro::Task<void> AppController::openUpdatePageBody(std::weak_ptr<UpdateNoticeSink> notices) {
    const UpdateInfo update = state().update();
    // Only the available and required levels have a download page to open; any other level only
    // tells the sink there is nothing to update.
    if (update.level != ClientUpdateLevel::available && update.level != ClientUpdateLevel::required) {
        // The sink is held weakly, so a closed page gets no notice.
        if (const std::shared_ptr<UpdateNoticeSink> sink = notices.lock())
            sink->showUpdateNotice(noUpdateIssue());
        co_return;
    }
    bool failed = false;
    try {
        auto opening = m_services.links->open(update.downloadUrl);
        co_await opening;
    } catch (...) {
        failed = true;
    }
    // Success needs no notice; a failure goes to the sink as a notice, not into the state's issue.
    if (!failed)
        co_return;
    if (const std::shared_ptr<UpdateNoticeSink> sink = notices.lock())
        sink->showUpdateNotice(updatePageIssue());
}

} // namespace brimlo
