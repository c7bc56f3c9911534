#pragma once
// Waits for the elevated service to connect back and prove itself, or for the launcher to give
// up, within one deadline that runs across every rejected connection. Connections from other
// users are dropped unread; the rest are judged side by side, each within its own 5 s.

#include "common/clock.h"
#include "runtime/supervisor/child_process.h"

#include <QByteArray>
#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace brimlo {

// The accepted connection, after a successful handshake. Fails with RuntimeError (environment;
// uac_consent, uac_unavailable, process_start, uac_wait or ipc_connect) or with TimeoutError
// when the 45 s run out with no handshake under way; handshakes under way at that moment may
// still finish, and when none succeeds the failure is uac_wait. Stops listening on every way out.
QCoro::Task<std::unique_ptr<QTcpSocket>> awaitControlConnection(QTcpServer &server, ChildProcess &launcher,
                                                                 QByteArray token, Clock &clock);

} // namespace brimlo
