#include "desktop/quit_coordinator.h"

namespace brimlo {

QuitCoordinator::QuitCoordinator(QuitSteps steps) : m_steps(std::move(steps)) {}

bool QuitCoordinator::isUnderWay() const {
    return m_quitRun.isRunning() || m_teardownRun.isRunning() || m_teardownDone || m_passedTeardown;
}

QCoro::Task<void> QuitCoordinator::quit() {
    if (!m_quitRun.isRunning() && m_passedTeardown)
        co_return;
    QCoro::Task<void> running = m_quitRun.run([this] { return run(); });
    co_await running;
}

QCoro::Task<void> QuitCoordinator::run() {
    std::exception_ptr failure;
    try {
        co_await guardedTeardown();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The controller has recorded the shutdown issue; the window shows the quit dialog.
        try {
            co_await m_steps.showWindow();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    m_passedTeardown = true;
    try {
        co_await m_steps.destroyTrayThenWindow();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    m_passedTeardown = false;
    try {
        co_await m_steps.recoverFromFailedDestroy();
    } catch (...) {
    }
    // The network may change again while the client keeps running, so the next quit checks it anew.
    m_teardownDone = false;
    std::rethrow_exception(failure);
}

QCoro::Task<void> QuitCoordinator::guardedTeardown() {
    if (m_teardownDone)
        co_return;
    QCoro::Task<void> attempt = m_teardownRun.run([this] { return attemptTeardown(); });
    co_await attempt;
}

QCoro::Task<void> QuitCoordinator::attemptTeardown() {
    QCoro::Task<void> teardown = m_steps.teardown();
    co_await teardown;
    m_teardownDone = true;
}

} // namespace brimlo
