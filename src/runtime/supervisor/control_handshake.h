#pragma once
// The elevated service proves itself on its control connection: it sends exactly the token
// and one line feed, and waits for the acknowledgement before anything else.

#include "common/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QTcpSocket>

namespace brimlo {

// True when the peer sent exactly token + line feed in time; the acknowledgement has then been
// written and later bytes stay unread in the connection. On false the connection has been
// aborted: wrong bytes, more bytes than expected, an early close or error, or no decision
// within 5 s.
QCoro::Task<bool> performHandshake(QTcpSocket &connection, QByteArray token, Clock &clock);

} // namespace brimlo
