/*
 * Decides whether a control connection may be read, by the user owning its peer socket. On Linux
 * both ends must be IPv4; the owner's uid is looked up in the TCP socket table by both addresses
 * and ports, and only the superuser or this process's user passes.
 */
#include "runtime/supervisor/control_peer.h"

#include "protocol/loopback_sockets.h"

#include <QHostAddress>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace brimlo {

bool isTrustedControlPeer(const QTcpSocket &connection) {
#ifdef Q_OS_LINUX
    bool peerIsIpv4 = false;
    bool localIsIpv4 = false;
    const quint32 peerAddress = connection.peerAddress().toIPv4Address(&peerIsIpv4);
    const quint32 localAddress = connection.localAddress().toIPv4Address(&localIsIpv4);
    // An IPv6 connection is refused, as is a peer whose owner is not found.
    if (!peerIsIpv4 || !localIsIpv4)
        return false;
    const auto uid = loopbackPeerUid(readTcpSocketTable(), peerAddress, connection.peerPort(), localAddress,
                                     connection.localPort());
    return uid && (*uid == 0 || *uid == ::getuid());
#else
    // Elsewhere the service's proof is the token alone.
    Q_UNUSED(connection);
    return true;
#endif
}

} // namespace brimlo
