#include "controller/topics/quit_preparation.h"

#include "common/failures.h"
#include "copy/client_copy.h"
#include "copy/operation_issues.h"

namespace brimlo {

QCoro::Task<void> QuitPreparation::prepareQuit() {
    auto self = m_pipeline.hold();
    if (!m_pipeline.mounted())
        co_return;
    dismissShutdownIssue();
    std::optional<ConnectionPhase> remembered = m_pipeline.state().connection().phase;
    std::exception_ptr failure;
    // A runtime that ended while it pointed the desktop at its proxies left them set; a fresh
    // one puts them back when it initializes, so it must run before the program ends (and
    // while the controller is still live, which recovery requires).
    try {
        if (m_startup.canRecover())
            co_await m_startup.recoverIfNeeded();
    } catch (...) {
        failure = std::current_exception();
    }
    m_pipeline.setStopped(true);
    m_refresh.stopTimers();
    try {
        if (failure)
            std::rethrow_exception(failure);
        co_await m_pipeline.runCommand(RuntimeCommand::disconnect);
        if (m_pipeline.state().connection().phase != ConnectionPhase::disconnected)
            throw StateError(QStringLiteral("退出前未能确认连接已断开"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    m_pipeline.setStopped(false);
    if (m_pipeline.mounted()) {
        ConnectionStatus status = m_pipeline.state().connection();
        if (status.phase == ConnectionPhase::disconnecting && remembered)
            status.phase = *remembered;
        m_pipeline.publish(AppStateChange().connection(status).issue(quitNetworkIssue()));
        m_refresh.schedule();
    }
    throw StateError(ClientCopy::text(u"quit_failure_body"));
}

void QuitPreparation::reportPlatformQuitFailure() {
    if (!m_pipeline.mounted())
        return;
    m_pipeline.setStopped(false);
    if (!m_pipeline.state().shutdownIssue())
        m_pipeline.publish(AppStateChange().issue(quitPlatformIssue()));
    m_refresh.schedule();
}

void QuitPreparation::dismissShutdownIssue() {
    if (m_pipeline.mounted() && m_pipeline.state().shutdownIssue())
        m_pipeline.publish(AppStateChange().clearIssue());
}

} // namespace brimlo
