#pragma once
// Runs the quit sequence: take the network down first (once, however often quit is pressed),
// then destroy the tray icon and the window. A failure on either road leaves the client
// running; the next quit starts over from the step that has not been confirmed.

#include "common/single_flight.h"

#include <QCoroTask>

#include <functional>

namespace brimlo {

struct QuitSteps {
    // The controller's prepare-quit: disconnect and confirm the phase reads disconnected.
    std::function<QCoro::Task<void>()> teardown;
    std::function<QCoro::Task<void>()> showWindow;
    // Destroys the tray icon, then the window.
    std::function<QCoro::Task<void>()> destroyTrayThenWindow;
    // After a failed destroy: bring the tray back, show the window, report the failure.
    std::function<QCoro::Task<void>()> recoverFromFailedDestroy;
};

class QuitCoordinator {
public:
    explicit QuitCoordinator(QuitSteps steps);

    // Starts the quit sequence or joins the one in progress. Fails when the sequence failed;
    // callers only need that to know the program keeps running.
    QCoro::Task<void> quit();

    // True from the first quit until a quit fails before or after its network step; the window's
    // close button is ignored meanwhile so the window stays until the quit has resolved.
    bool isUnderWay() const;
    bool teardownDone() const { return m_teardownDone; }
    bool passedTeardown() const { return m_passedTeardown; }

private:
    QCoro::Task<void> run();
    QCoro::Task<void> guardedTeardown();
    QCoro::Task<void> attemptTeardown();

    QuitSteps m_steps;
    SingleFlight<void> m_quitRun;
    SingleFlight<void> m_teardownRun;
    bool m_teardownDone = false;
    bool m_passedTeardown = false;
};

} // namespace brimlo
