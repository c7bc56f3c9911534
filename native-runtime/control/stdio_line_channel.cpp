/*
 * Carries lines over two file descriptors, standard input and output by default. A read notifier
 * drives readAvailable, which reads at most 64 KiB per call and ends the channel on end of file or
 * a read error. Replies collect in m_unsent and writePending drains it; only when the output is a
 * pipe or socket switched to non-blocking does a write notifier resume the drain once the reader
 * makes room. breakOutput drops pending output and ends the channel, both when the cap would be
 * passed and when a write fails. The destructor gives leftovers up to one second.
 */
#include "control/stdio_line_channel.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlo::runtime_service {

namespace {
constexpr qsizetype kReadChunk = qsizetype(64) * 1024;
constexpr int kLastFlushMs = 1000;

// Only a pipe or a socket is ours alone to switch to non-blocking; a terminal or a file shares
// its open file with whoever else uses it.
bool makeNonBlockingIfPipe(int fd) {
    struct stat info {};
    // When fstat fails or the output is neither a FIFO nor a socket, it stays blocking and no
    // write notifier is made.
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

enum class WriteOutcome { done, wouldBlock, failed };

// Writes from the front of bytes and removes what went out.
WriteOutcome writeSome(int fd, QByteArray &bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return WriteOutcome::wouldBlock;
            return WriteOutcome::failed;
        }
        // A partial write removes only what went out, and the loop retries with the rest.
        bytes.remove(0, written);
    }
    return WriteOutcome::done;
}
} // namespace

StdioLineChannel::StdioLineChannel(QObject *parent, int inputFd, int outputFd)
    : LineChannel(parent), m_inputFd(inputFd), m_outputFd(outputFd) {
    m_notifier = new QSocketNotifier(m_inputFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    if (makeNonBlockingIfPipe(m_outputFd)) {
        m_writeNotifier = new QSocketNotifier(m_outputFd, QSocketNotifier::Write, this);
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { writePending(); });
    }
}

StdioLineChannel::~StdioLineChannel() {
    int waitedMs = 0;
    // In 100 ms poll steps up to kLastFlushMs, so at most ten rounds; it stops early once the
    // output broke or everything is written.
    while (!m_outputBroken && !m_unsent.isEmpty() && waitedMs < kLastFlushMs) {
        pollfd ready{m_outputFd, POLLOUT, 0};
        constexpr int stepMs = 100;
        // A poll failure other than an interrupt gives up on the rest.
        if (::poll(&ready, 1, stepMs) < 0 && errno != EINTR)
            break;
        waitedMs += stepMs;
        if (writeSome(m_outputFd, m_unsent) == WriteOutcome::failed)
            break;
    }
}

void StdioLineChannel::readAvailable() {
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(m_inputFd, chunk.data(), static_cast<size_t>(chunk.size()));
    } while (got < 0 && errno == EINTR);
    // Nothing to read on a non-blocking input: the notifier fired without data, so the channel
    // stays open.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // Zero is end of file; any other read error is treated the same, ending the channel.
    if (got <= 0) {
        finish();
        return;
    }
    deliverBytes(QByteArrayView(chunk.constData(), got));
}

void StdioLineChannel::deliverAlreadyRead(QByteArray bytes) {
    if (bytes.isEmpty())
        return;
    // Reading is paused until the queued delivery runs, so bytes read later cannot overtake these.
    m_notifier->setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [this, bytes = std::move(bytes)] {
            deliverBytes(bytes);
            m_notifier->setEnabled(true);
        },
        Qt::QueuedConnection);
}

void StdioLineChannel::finish() {
    m_notifier->setEnabled(false);
    deliverEnd();
}

void StdioLineChannel::breakOutput() {
    // Nobody reads our replies any more: same as the client going away.
    m_outputBroken = true;
    m_unsent.clear();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    finish();
}

void StdioLineChannel::sendLine(const QByteArray &line) {
    if (m_outputBroken)
        return;
    // The line feed counts toward the cap; passing it is handled exactly like a reader that went
    // away.
    if (m_unsent.size() + line.size() + 1 > maxUnsentReplyBytes) {
        breakOutput();
        return;
    }
    m_unsent.append(line);
    m_unsent.append('\n');
    // An enabled write notifier means a drain is already waiting for room, so appending is enough;
    // otherwise the bytes are written now.
    if (!m_writeNotifier || !m_writeNotifier->isEnabled())
        writePending();
}

void StdioLineChannel::writePending() {
    // A blocking output (a terminal or a file) is written through here in one go.
    switch (writeSome(m_outputFd, m_unsent)) {
    case WriteOutcome::done:
        // Everything went out, so the notifier stops watching until the next would-block.
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        return;
    case WriteOutcome::wouldBlock:
        // Without a notifier (blocking output) this case is not expected, since a blocking write
        // waits instead of returning EAGAIN.
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(true);
        return;
    case WriteOutcome::failed:
        breakOutput();
        return;
    }
}

} // namespace brimlo::runtime_service

#include "moc_stdio_line_channel.cpp"
