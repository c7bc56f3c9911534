#include "control/stdio_line_channel.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace brimlo::runtime_service {

namespace {
constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr qsizetype kReadChunk = 64 * 1024;

// Writes everything or reports failure; the client always drains our output, so a blocking
// write only waits for it to catch up.
bool writeAll(int fd, const char *data, qsizetype size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
} // namespace

StdioLineChannel::StdioLineChannel(QObject *parent) : LineChannel(parent) {
    m_notifier = new QSocketNotifier(kStdin, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
}

StdioLineChannel::~StdioLineChannel() = default;

void StdioLineChannel::readAvailable() {
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(kStdin, chunk.data(), static_cast<size_t>(chunk.size()));
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got <= 0) {
        finish();
        return;
    }
    deliverBytes(QByteArrayView(chunk.constData(), got));
}

void StdioLineChannel::finish() {
    m_notifier->setEnabled(false);
    deliverEnd();
}

void StdioLineChannel::sendLine(const QByteArray &line) {
    if (m_outputBroken)
        return;
    QByteArray framed = line;
    framed.append('\n');
    if (!writeAll(kStdout, framed.constData(), framed.size())) {
        // Nobody reads our replies any more: same as the client going away.
        m_outputBroken = true;
        finish();
    }
}

} // namespace brimlo::runtime_service
