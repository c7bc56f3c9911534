#pragma once
// Waits for the elevated service to connect back and prove itself, or for the launcher to give
// up, within one deadline that runs across every rejected connection.

#include "common/clock.h"
#include "runtime/supervisor/child_process.h"

#include <QByteArray>
#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace brimlo {

// The accepted connection, after a successful handshake. Fails with RuntimeError
// (environment; uac_consent, process_start, uac_wait or ipc_connect) or with TimeoutError when
// the 45 s run out during a wait. Stops listening on every way out.
QCoro::Task<std::unique_ptr<QTcpSocket>> awaitControlConnection(QTcpServer &server, ChildProcess &launcher,
                                                                 QByteArray token, Clock &clock);

} // namespace brimlo
