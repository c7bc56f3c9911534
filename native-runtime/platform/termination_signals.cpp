/*
 * Turns SIGTERM and SIGINT into a quit of the Qt event loop through a self-pipe. The handler
 * writes one byte to a socket pair, and a notifier on the other end calls QCoreApplication::quit
 * from the event loop.
 */
#include "platform/termination_signals.h"

#include <QCoreApplication>

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brimlo::runtime_service {

#ifndef _WIN32
namespace {
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1); // async-signal-safe
}
} // namespace
#endif

void quitOnTerminationSignals(QCoreApplication &app) {
#ifndef _WIN32
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // The byte is never read, so the notifier is disabled to stop it firing again for the same
        // unread data.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#else
    (void)app;
#endif
}

} // namespace brimlo::runtime_service
