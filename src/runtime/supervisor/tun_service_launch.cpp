/*
 * Starts the launcher child and hands it what it needs to start the elevated runtime: a loopback
 * port and this process's id on the command line, and a random handshake token on standard input.
 * It then waits for the service to connect back to the listener with that token. On success the
 * launcher and the connected socket are returned together. On a failed wait, the launcher's input
 * is closed, it is asked to terminate, and it is handed to reaper before the failure is rethrown.
 */
#include "runtime/supervisor/tun_service_launch.h"

#include "common/failures.h"
#include "runtime/supervisor/control_connection_wait.h"
#include "runtime/supervisor/handshake_token.h"
#include "runtime/supervisor/supervisor_messages.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

namespace brimlo {

QCoro::Task<LaunchedTunService> launchTunService(QString executablePath, Clock &clock, RandomSource &random,
                                                 QObject *reaper) {
    const QByteArray token = makeHandshakeToken(random);

    QTcpServer server;
    // Port 0 lets the system pick a free port, and serverPort() then gives the number that is
    // passed to the launcher.
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw RuntimeError(supervisor_text::noControlConnection(), QStringLiteral("environment"),
                           QStringLiteral("ipc_connect"));

    // The token goes through the launcher's standard input: a command line is readable by every
    // local user.
    const QStringList arguments{QStringLiteral("--launch-elevated-runtime"), QStringLiteral("-"),
                                QString::number(server.serverPort()),
                                QString::number(QCoreApplication::applicationPid()), QStringLiteral("1")};
    auto launcher = std::make_unique<ChildProcess>(std::move(executablePath), arguments);
    // The launcher's own output is of no use; only its exit code and standard error are read.
    launcher->process().setStandardOutputFile(QProcess::nullDevice());
    QCoro::Task<void> starting = launcher->start();
    co_await std::move(starting);
    // The token is written only after start() has completed. It ends with a line feed so the
    // launcher can read it as one line.
    launcher->process().write(token + '\n');

    std::unique_ptr<QTcpSocket> connection;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::unique_ptr<QTcpSocket>> waiting = awaitControlConnection(server, *launcher, token, clock);
        connection = co_await std::move(waiting);
    } catch (...) {
        // The failure is only stored here, so that the cleanup below runs before it is rethrown.
        failure = std::current_exception();
    }
    if (failure) {
        launcher->process().closeWriteChannel();
        launcher->requestTermination();
        server.close();
        ChildProcess::releaseWhenExited(std::move(launcher), reaper);
        std::rethrow_exception(failure);
    }
    // The listener serves only this one connection, so it stops listening once the connection is
    // taken.
    server.close();
    co_return LaunchedTunService{std::move(launcher), std::move(connection)};
}

} // namespace brimlo
