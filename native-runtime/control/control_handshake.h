#pragma once
// The elevated service's side of the loopback handshake: send the token and a line feed, then
// wait for the client's three-byte acknowledgement before anything else.

#include "platform/command_line.h"

#include <QByteArray>
#include <QCoroTask>
#include <optional>

class QTcpSocket;

namespace brimlo::runtime_service {

struct HandshakeOutcome {
    int failureExitCode = 0;      // 0 on success
    QByteArray bytesAfterAck;     // the start of the line stream, when it came with the ack
};

// Connects `socket` to 127.0.0.1:port (retrying until the client's 45 s window closes), makes
// sure the listener there is held by the client's process, and runs the handshake.
QCoro::Task<HandshakeOutcome> connectAndHandshake(QTcpSocket &socket, ControlConnectionTarget target);

} // namespace brimlo::runtime_service
