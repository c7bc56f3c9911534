#pragma once
// Starts the runtime through its elevated launcher and waits for the service's control
// connection: token, loopback listener, the five launcher arguments (the token's place holds
// "-": the token itself follows as one line on the launcher's standard input), handshake.

#include "common/clock.h"
#include "common/secure_random.h"
#include "runtime/supervisor/child_process.h"

#include <QCoroTask>
#include <QTcpSocket>

#include <memory>

namespace brimlo {

struct LaunchedTunService {
    std::unique_ptr<ChildProcess> launcher;
    std::unique_ptr<QTcpSocket> connection;
};

// Fails with RuntimeLaunchError when the system refuses to start the launcher, or with the
// failures of awaitControlConnection(); a launcher that was started is then told to end and
// handed to reaper until it exits.
QCoro::Task<LaunchedTunService> launchTunService(QString executablePath, Clock &clock, RandomSource &random,
                                                 QObject *reaper);

} // namespace brimlo
