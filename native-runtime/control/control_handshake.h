#pragma once
// The elevated service's side of the loopback handshake: send the token and a line feed, then
// wait for the client's three-byte acknowledgement before anything else.

#include "platform/command_line.h"

#include <QByteArray>
#include <QCoroTask>
#include <functional>
#include <optional>

class QTcpSocket;

namespace brimlo::runtime_service {

struct HandshakeOutcome {
    int failureExitCode = 0;      // 0 on success
    QByteArray bytesAfterAck;     // the start of the line stream, when it came with the ack
};

// Connects `socket` to 127.0.0.1:port (retrying until the client's 45 s window closes), makes
// sure the listener there is held by the client's process, and runs the handshake.
// `opener`, when given, opens and checks the connection instead (the privileged keeper does it
// for a service that has left root, whose connection the client would not trust and which may
// not read the client's descriptors).
struct OpenedControlConnection {
    int descriptor = -1; // connected, with the client's own listener; -1: not (yet)
    bool foreign = false; // another process listens on the port
};
using ControlConnectionOpener = std::function<OpenedControlConnection(quint16 port, qint64 clientPid)>;
QCoro::Task<HandshakeOutcome> connectAndHandshake(QTcpSocket &socket, ControlConnectionTarget target,
                                                  ControlConnectionOpener opener = {});

} // namespace brimlo::runtime_service
