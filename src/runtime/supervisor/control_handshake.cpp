#include "runtime/supervisor/control_handshake.h"

#include "common/completion.h"
#include "runtime/supervisor/handshake_token.h"
#include "runtime/supervisor/supervisor_limits.h"

namespace brimlo {

QCoro::Task<bool> performHandshake(QTcpSocket &connection, QByteArray token, Clock &clock) {
    const QByteArray expected = token + '\n';
    QByteArray received;
    Completion<bool> decision;
    QObject guard;

    auto readArrived = [&connection, &received, &expected, decision]() mutable {
        if (decision.isDone())
            return;
        received += connection.readAll();
        if (received.size() > expected.size()) {
            decision.complete(false);
        } else if (received.size() == expected.size()) {
            if (!constantTimeEquals(received, expected)) {
                decision.complete(false);
                return;
            }
            connection.write(handshakeAcknowledgement());
            connection.flush();
            decision.complete(true);
        }
    };
    QObject::connect(&connection, &QTcpSocket::readyRead, &guard, readArrived);
    QObject::connect(&connection, &QTcpSocket::disconnected, &guard, [decision]() mutable { decision.complete(false); });
    QObject::connect(&connection, &QTcpSocket::errorOccurred, &guard,
                     [decision]() mutable { decision.complete(false); });
    auto timer = clock.startTimer(handshakeTimeoutMs, [decision]() mutable { decision.complete(false); });

    if (connection.bytesAvailable() > 0)
        readArrived();
    if (connection.state() != QAbstractSocket::ConnectedState)
        decision.complete(false);

    const bool accepted = co_await decision;
    if (!accepted)
        connection.abort();
    co_return accepted;
}

} // namespace brimlo
