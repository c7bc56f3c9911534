#pragma once
// Who may speak on the control connection: only a process of the superuser (the elevated
// service) or of the user running the client. Any other local user who reaches the port is
// turned away before a single byte is read from or written to the connection.

#include <QTcpSocket>

namespace brimlo {

bool isTrustedControlPeer(const QTcpSocket &connection);

} // namespace brimlo
