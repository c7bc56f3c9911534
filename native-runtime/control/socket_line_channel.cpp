/*
 * Carries lines over a connected QTcpSocket, which the channel adopts as its child. start wires
 * the socket signals, delivers the handshake leftovers before anything read later, and ends at
 * once if the socket is already down. drainAndEnd reads whatever is left before ending. sendLine
 * frames each line with a line feed and aborts a peer whose unsent bytes would pass
 * maxUnsentReplyBytes.
 */
#include "control/socket_line_channel.h"

#include <QTcpSocket>

namespace brimlo::runtime_service {

SocketLineChannel::SocketLineChannel(QTcpSocket *socket, QByteArray alreadyRead, QObject *parent)
    : LineChannel(parent), m_socket(socket), m_pending(std::move(alreadyRead)) {
    m_socket->setParent(this);
}

void SocketLineChannel::start() {
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { deliverBytes(m_socket->readAll()); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { drainAndEnd(); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        // Errors that leave the socket connected do not end the stream.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            drainAndEnd();
    });
    // Leftover handshake bytes precede the bytes that are already waiting in the socket, keeping
    // stream order.
    if (!m_pending.isEmpty())
        deliverBytes(std::exchange(m_pending, {}));
    if (m_socket->bytesAvailable() > 0)
        deliverBytes(m_socket->readAll());
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        drainAndEnd();
}

void SocketLineChannel::drainAndEnd() {
    if (m_socket->bytesAvailable() > 0)
        deliverBytes(m_socket->readAll());
    // deliverEnd ignores repeats, so a disconnect after an abort ends the stream only once.
    deliverEnd();
}

void SocketLineChannel::sendLine(const QByteArray &line) {
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // The line feed counts too: a line that would push the unsent total past the cap closes the
    // channel.
    if (m_socket->bytesToWrite() + line.size() + 1 > maxUnsentReplyBytes) {
        // The client stopped reading: holding its replies for ever would only grow.
        m_socket->abort();
        drainAndEnd();
        return;
    }
    QByteArray framed = line;
    framed.append('\n');
    m_socket->write(framed);
    m_socket->flush();
}

} // namespace brimlo::runtime_service

#include "moc_socket_line_channel.cpp"
