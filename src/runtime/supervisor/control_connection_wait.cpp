#include "runtime/supervisor/control_connection_wait.h"

#include "common/completion.h"
#include "common/failures.h"
#include "runtime/supervisor/control_handshake.h"
#include "runtime/supervisor/supervisor_limits.h"
#include "runtime/supervisor/supervisor_messages.h"

namespace brimlo {

namespace {

struct LaunchEvent {
    enum Kind { connection, launcherExited, listeningEnded } kind;
    int exitCode = 0;
};

RuntimeError environmentError(QString message, const char *stage) {
    return RuntimeError(std::move(message), QStringLiteral("environment"), QString::fromLatin1(stage));
}

// The first of: a pending connection, the launcher's exit, the end of listening; TimeoutError
// after ms. A connection stays pending in the server until taken.
QCoro::Task<LaunchEvent> nextLaunchEvent(QTcpServer &server, ChildProcess &launcher, Clock &clock, qint64 ms) {
    if (launcher.hasExited())
        co_return LaunchEvent{LaunchEvent::launcherExited, *launcher.exitCode()};
    if (server.hasPendingConnections())
        co_return LaunchEvent{LaunchEvent::connection};
    if (!server.isListening())
        co_return LaunchEvent{LaunchEvent::listeningEnded};

    Completion<LaunchEvent> event;
    QObject guard;
    // Queued, so that the server and the launcher are out of their signals before the waiter,
    // which may destroy them, resumes.
    QObject::connect(
        &server, &QTcpServer::newConnection, &guard,
        [event]() mutable { event.complete(LaunchEvent{LaunchEvent::connection}); }, Qt::QueuedConnection);
    QObject::connect(
        &server, &QTcpServer::acceptError, &guard,
        [event]() mutable { event.complete(LaunchEvent{LaunchEvent::listeningEnded}); }, Qt::QueuedConnection);
    QObject::connect(
        &launcher, &ChildProcess::exited, &guard,
        [event](int code) mutable { event.complete(LaunchEvent{LaunchEvent::launcherExited, code}); },
        Qt::QueuedConnection);
    auto timer = clock.startTimer(ms, [event]() mutable {
        event.fail(TimeoutError(supervisor_text::consentWaitExpired()));
    });
    co_return co_await event;
}

QCoro::Task<std::unique_ptr<QTcpSocket>> waitLoop(QTcpServer &server, ChildProcess &launcher, QByteArray token,
                                                  Clock &clock) {
    const qint64 deadline = clock.nowMs() + controlConnectionDeadlineMs;
    for (;;) {
        const qint64 remaining = deadline - clock.nowMs();
        if (remaining <= 0)
            throw environmentError(supervisor_text::consentWaitExpired(), "uac_wait");

        const LaunchEvent event = co_await nextLaunchEvent(server, launcher, clock, remaining);
        if (event.kind == LaunchEvent::launcherExited) {
            if (event.exitCode == consentDeclinedExitCode)
                throw environmentError(supervisor_text::consentDeclined(), "uac_consent");
            throw environmentError(supervisor_text::tunStartFailed(event.exitCode), "process_start");
        }
        if (event.kind == LaunchEvent::listeningEnded)
            throw environmentError(supervisor_text::noControlConnection(), "ipc_connect");

        std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
        if (!connection)
            continue;
        connection->setParent(nullptr);
        if (co_await performHandshake(*connection, token, clock))
            co_return connection;
        // A peer that failed the handshake is dropped; keep waiting for the real service.
        connection.release()->deleteLater();
    }
}

} // namespace

QCoro::Task<std::unique_ptr<QTcpSocket>> awaitControlConnection(QTcpServer &server, ChildProcess &launcher,
                                                                 QByteArray token, Clock &clock) {
    std::unique_ptr<QTcpSocket> connection;
    std::exception_ptr failure;
    try {
        connection = co_await waitLoop(server, launcher, std::move(token), clock);
    } catch (...) {
        failure = std::current_exception();
    }
    server.close();
    if (failure)
        std::rethrow_exception(failure);
    co_return connection;
}

} // namespace brimlo
