/*
 * Connects the request server to standard input and output. A notifier on stdin passes each chunk
 * read to the server, the server's replies go out through writeAll, and its exit code ends the
 * process at once through exitNow. All reads happen inside the Qt event loop that
 * serveStandardStreams runs.
 */
#include "stdio_channel.h"

#include "event_log.h"
#include "request_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace fake {

void writeAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A short write returns fewer bytes than asked for, so the loop carries on from done until
        // the whole buffer is out.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            logEvent(QStringLiteral("write failed"));
            return;
        }
        done += written;
    }
}

void exitNow(int code) {
    logEvent(QStringLiteral("exit %1").arg(code));
    ::_exit(code);
}

int serveStandardStreams(const FakeScript &script) {
    RequestServer server(script, {[](const QByteArray &bytes) { writeAll(STDOUT_FILENO, bytes); },
                                  [](int code) { exitNow(code); }});
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char chunk[65536];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            return;
        // Zero means end of input, and any error other than EINTR is handled the same way.
        // Disabling the notifier stops a finished descriptor from firing again.
        if (count <= 0) {
            notifier.setEnabled(false);
            server.inputClosed();
            return;
        }
        server.pushBytes(QByteArray(chunk, count));
    });
    return QCoreApplication::exec();
}

} // namespace fake
