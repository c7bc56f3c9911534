#pragma once
// Lines over the elevated service's loopback control connection, after the handshake.

#include "control/line_channel.h"

class QTcpSocket;

namespace brimlo::runtime_service {

class SocketLineChannel : public LineChannel {
    Q_OBJECT
public:
    // Takes the connected socket; `alreadyRead` are bytes that arrived right behind the
    // handshake acknowledgement and belong to the line stream.
    SocketLineChannel(QTcpSocket *socket, QByteArray alreadyRead, QObject *parent = nullptr);

    void sendLine(const QByteArray &line) override;
    // Feeds the bytes that came with the handshake; call once the receiver is connected.
    void start();

private:
    void drainAndEnd();

    QTcpSocket *m_socket;
    QByteArray m_pending;
};

} // namespace brimlo::runtime_service
