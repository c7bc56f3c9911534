#pragma once
// Who owns the other end of a loopback TCP connection, and which process holds a listening
// socket. Both programs use it to make sure the process they are talking to is the one they
// mean, not another local user who reached the same port first. Linux reads /proc; elsewhere
// the tables are empty, so every check refuses.

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace brimlo {

// One row of /proc/net/tcp. Addresses are IPv4 in host byte order.
struct TcpSocketEntry {
    quint32 localAddress = 0;
    quint16 localPort = 0;
    quint32 remoteAddress = 0;
    quint16 remotePort = 0;
    int state = 0; // 0x0A: listening
    uint uid = 0;
    quint64 inode = 0;
};

// Rows of text in the /proc/net/tcp format; malformed rows are skipped.
std::vector<TcpSocketEntry> parseTcpSocketTable(QByteArrayView text);

// The system's IPv4 TCP sockets (this network namespace).
std::vector<TcpSocketEntry> readTcpSocketTable();

// The uid that owns the socket at the far end of a connection seen locally as
// local:localPort <-> peer:peerPort; none when no such socket is open in some process (a
// socket its owner already closed has no owner left to tell).
std::optional<uint> loopbackPeerUid(const std::vector<TcpSocketEntry> &table, quint32 peerAddress,
                                    quint16 peerPort, quint32 localAddress, quint16 localPort);

// True when at least one socket listens on port on address or on the wildcard address, and
// every one of them is held open by process pid.
bool listenersOnPortBelongTo(const std::vector<TcpSocketEntry> &table, quint32 address, quint16 port, qint64 pid);

} // namespace brimlo
