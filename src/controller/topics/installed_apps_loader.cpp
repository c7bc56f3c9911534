/*
 * Loads the installed-application list from the runtime on Android only, publishing the loading
 * state and then either the list or a failure issue. reset and invalidate bump a generation, so a
 * load that finishes after either one drops its result.
 */
#include "controller/topics/installed_apps_loader.h"

#include "copy/operation_issues.h"
#include "platform/platform_name.h"

namespace brimlo {

QCoro::Task<void> InstalledAppsLoader::load() {
    auto self = m_pipeline.hold();
    if (m_pipeline.platform() != androidPlatform() || !m_pipeline.live())
        co_return;
    // Captured before the await; a reset or invalidate in between makes it stale.
    const qint64 generation = m_generation;
    m_pipeline.publish(AppStateChange().installedAppsLoadState(InstalledAppsLoadState::loading).clearIssue());
    std::optional<QList<InstalledApplication>> applications;
    std::exception_ptr failure;
    try {
        auto body = [this] { return list(); };
        auto loading = m_task.run(body);
        applications = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Example: load starts at generation 2 and reset moves it to 3, so the finished list is
    // discarded.
    if (!m_pipeline.mounted() || generation != m_generation)
        co_return;
    if (failure)
        m_pipeline.publish(
            AppStateChange().installedAppsLoadState(InstalledAppsLoadState::failed).issue(installedAppsIssue(failure)));
    else
        m_pipeline.publish(
            AppStateChange().installedApps(*applications).installedAppsLoadState(InstalledAppsLoadState::ready));
}

QCoro::Task<QList<InstalledApplication>> InstalledAppsLoader::list() {
    auto listing = m_pipeline.runtime().listInstalledApps();
    co_return co_await listing;
}

void InstalledAppsLoader::reset() {
    ++m_generation;
    const AppState &state = m_pipeline.state();
    const std::optional<ClientIssue> &issue = state.issue();
    // A failed load whose preferences-scoped issue is still on screen; reset clears that issue as
    // well.
    const bool failedIssue = state.installedAppsLoadState() == InstalledAppsLoadState::failed && issue &&
                             issue->scope() == ClientIssueScope::preferences;
    // Already empty and idle with no such issue, so there is nothing to publish.
    if (state.installedApps().isEmpty() && state.installedAppsLoadState() == InstalledAppsLoadState::idle &&
        !failedIssue)
        return;
    if (!m_pipeline.mounted())
        return;
    m_pipeline.publish(AppStateChange()
                           .installedApps(QList<InstalledApplication>())
                           .installedAppsLoadState(InstalledAppsLoadState::idle)
                           .clearIssue(failedIssue));
}

} // namespace brimlo
