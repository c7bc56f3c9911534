#pragma once
// Connecting a TCP socket with a deadline that ends at the first outcome: connected, refused
// (or any other socket error), or the deadline. Waiting only for "connected" would turn a
// refusal, which the system reports at once, into a wait for the whole deadline.

#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <chrono>

namespace brimlo::runtime_service {

// True when connected before timeout; otherwise the socket is aborted and false returned.
// A null address makes host a name to look up.
QCoro::Task<bool> connectWithin(QTcpSocket &socket, QString host, quint16 port, std::chrono::milliseconds timeout);

} // namespace brimlo::runtime_service
