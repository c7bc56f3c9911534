// SIGTERM, SIGINT and SIGHUP through a self-pipe: the handler only writes one byte, which the
// event loop reads.

#include "platform/end_request.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace brimlo {

namespace {

// Shared by the handler and the watch; a second watch's pipe2 would overwrite these descriptors.
// Both stay -1 until the constructor opens the pipe.
int signalPipe[2] = {-1, -1};
constexpr int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs in signal context, so it only writes one byte and restores errno, which write may change
// under the interrupted code. When the non-blocking pipe is full the write fails, but the bytes
// already waiting still wake the notifier.
void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

struct EndRequestWatch::Source {
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[std::size(watchedSignals)] = {};
};

// If the pipe cannot be made, no handler is installed and the notifier stays empty, which the
// destructor checks.
EndRequestWatch::EndRequestWatch(QObject *parent) : QObject(parent), m_source(std::make_unique<Source>()) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_source->notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_source->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Drains every pending byte before emitting, so signals read in one pass yield one
        // endRequested: two Ctrl+C presses already waiting give count 1, not 1 and then 2.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT endRequested(++m_count);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < std::size(watchedSignals); ++index)
        ::sigaction(watchedSignals[index], &action, &m_source->previous[index]);
}

EndRequestWatch::~EndRequestWatch() {
    if (!m_source->notifier)
        return;
    // The earlier handlers are restored before the pipe closes, so this handler no longer writes
    // to it.
    for (std::size_t index = 0; index < std::size(watchedSignals); ++index)
        ::sigaction(watchedSignals[index], &m_source->previous[index], nullptr);
    m_source->notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace brimlo
