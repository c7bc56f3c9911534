#include "elevated_service.h"

#include "control/command_dispatcher.h"
#include "control/control_handshake.h"
#include "control/protocol_server.h"
#include "control/socket_line_channel.h"
#include "platform/exit_codes.h"
#include "platform/tun_capability.h"
#include "service/service_session.h"
#include "protocol/contract_names.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace brimlo::runtime_service {

bool followLauncher(qint64 launcherPid) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Checked after arming: a launcher that died before is not noticed by the kernel.
    return ::getppid() == pid_t(launcherPid);
}

ElevatedService::ElevatedService(ElevatedServiceMode mode, ServiceProfile profile, QObject *parent)
    : QObject(parent), m_mode(std::move(mode)), m_profile(std::move(profile)) {}

ElevatedService::~ElevatedService() = default;

void ElevatedService::start() { run(); }

QCoro::Task<void> ElevatedService::run() {
    QPointer<ElevatedService> self(this);
    auto *socket = new QTcpSocket(this);
    const HandshakeOutcome outcome = co_await connectAndHandshake(*socket, m_mode.target);
    if (!self)
        co_return;
    if (outcome.failureExitCode != 0) {
        QCoreApplication::exit(outcome.failureExitCode);
        co_return;
    }
    // This process exists only because the client asked for TUN; whether it may open one is the
    // host's to say.
    SessionOptions options{hostAllowsTun(), QString(contract::qtName(contract::captureModeTun)), false};
    m_session = new ServiceSession(std::move(m_profile), options, this);
    m_channel = new SocketLineChannel(socket, outcome.bytesAfterAck, this);
    m_dispatcher = std::make_unique<CommandDispatcher>(*m_session);
    m_server = new ProtocolServer(*m_channel, *m_dispatcher, this);
    connect(m_server, &ProtocolServer::finished, this, [] { QCoreApplication::exit(exit_codes::kOk); });
    m_channel->start();
}

} // namespace brimlo::runtime_service
