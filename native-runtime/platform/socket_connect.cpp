/*
 * Races three events into one Completion: the socket's connected signal, its errorOccurred signal
 * and a single-shot timer. Whichever comes first decides the result.
 */
#include "platform/socket_connect.h"

#include "common/completion.h"

#include <QTimer>

namespace brimlo::runtime_service {

QCoro::Task<bool> connectWithin(QTcpSocket &socket, QString host, quint16 port, std::chrono::milliseconds timeout) {
    Completion<bool> outcome;
    // The guard receives all three connections, so they end with the coroutine frame.
    QObject guard;
    QObject::connect(&socket, &QAbstractSocket::connected, &guard, [outcome]() mutable { outcome.complete(true); });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &guard,
                     [outcome]() mutable { outcome.complete(false); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &guard, [outcome]() mutable { outcome.complete(false); });
    deadline.start(timeout);

    // A literal address skips the host lookup.
    const QHostAddress address(host);
    if (address.isNull())
        socket.connectToHost(host, port);
    else
        socket.connectToHost(address, port);
    // The state is checked right after the call, so a result reached during connectToHost does not
    // wait for the deadline.
    if (socket.state() == QAbstractSocket::ConnectedState)
        outcome.complete(true);
    else if (socket.state() == QAbstractSocket::UnconnectedState)
        outcome.complete(false);

    const bool connected = co_await outcome;
    // On a timeout or error, aborting leaves the socket unconnected for the caller.
    if (!connected)
        socket.abort();
    co_return connected;
}

} // namespace brimlo::runtime_service
