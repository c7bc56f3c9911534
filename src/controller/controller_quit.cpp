// The controller's part of quitting: the tunnel must be confirmed down before the program
// ends, or the user learns why it keeps running.

#include "common/failures.h"
#include "controller/app_controller.h"
#include "copy/client_copy.h"
#include "copy/operation_issues.h"

namespace brimlo {

QCoro::Task<void> AppController::prepareQuit() {
    auto self = shared_from_this();
    if (!m_mounted)
        co_return;
    dismissShutdownIssue();
    std::optional<ConnectionPhase> remembered = state().connection().phase;
    std::exception_ptr failure;
    // A runtime that ended while it pointed the desktop at its proxies left them set; a fresh
    // one puts them back when it initializes, so it must run before the program ends (and
    // while the controller is still live, which recovery requires).
    try {
        if (m_identity && m_installedVersion)
            co_await recoverIfNeeded();
    } catch (...) {
        failure = std::current_exception();
    }
    m_stopped = true;
    m_refreshTimer.reset();
    m_accessTimer.reset();
    try {
        if (failure)
            std::rethrow_exception(failure);
        co_await runCommand(RuntimeCommand::disconnect);
        if (state().connection().phase != ConnectionPhase::disconnected)
            throw StateError(QStringLiteral("退出前未能确认连接已断开"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    m_stopped = false;
    if (m_mounted) {
        ConnectionStatus status = state().connection();
        if (status.phase == ConnectionPhase::disconnecting && remembered)
            status.phase = *remembered;
        publish(AppStateChange().connection(status).issue(quitNetworkIssue()));
        scheduleRefresh();
    }
    throw StateError(ClientCopy::text(u"quit_failure_body"));
}

void AppController::reportPlatformQuitFailure() {
    if (!m_mounted)
        return;
    m_stopped = false;
    if (!state().shutdownIssue())
        publish(AppStateChange().issue(quitPlatformIssue()));
    scheduleRefresh();
}

} // namespace brimlo
