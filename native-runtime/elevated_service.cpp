#include "elevated_service.h"

#include "capture/tun/capture_keeper.h"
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

ElevatedService::ElevatedService(ElevatedServiceMode mode, ServiceProfile profile, int captureKeeper, QObject *parent)
    : QObject(parent), m_mode(std::move(mode)), m_profile(std::move(profile)), m_captureKeeper(captureKeeper) {}

ElevatedService::~ElevatedService() = default;

void ElevatedService::start() {
    // From the event loop: an outcome known at once must still reach a running loop to end it.
    QMetaObject::invokeMethod(this, [this] { run(); }, Qt::QueuedConnection);
}

QCoro::Task<void> ElevatedService::run() {
    QPointer<ElevatedService> self(this);
    auto *socket = new QTcpSocket(this);
    ControlConnectionOpener opener;
    if (m_captureKeeper >= 0) {
        const int keeper = m_captureKeeper;
        opener = [keeper](quint16 port, qint64 pid) {
            std::error_code error;
            const int descriptor = tun::requestControlConnection(keeper, port, pid, error);
            return OpenedControlConnection{descriptor, error == std::errc::permission_denied};
        };
    }
    const HandshakeOutcome outcome = co_await connectAndHandshake(*socket, m_mode.target, opener);
    if (!self)
        co_return;
    if (outcome.failureExitCode != 0) {
        QCoreApplication::exit(outcome.failureExitCode);
        co_return;
    }
    // This process exists only because the client asked for TUN; whether it may open one is the
    // host's to say.
    SessionOptions options{hostAllowsTun() || m_captureKeeper >= 0, QString(contract::qtName(contract::captureModeTun)),
                           false, m_captureKeeper};
    m_session = new ServiceSession(std::move(m_profile), options, this);
    m_channel = new SocketLineChannel(socket, outcome.bytesAfterAck, this);
    m_dispatcher = std::make_unique<CommandDispatcher>(*m_session);
    m_server = new ProtocolServer(*m_channel, *m_dispatcher, this);
    connect(m_server, &ProtocolServer::finished, this, [] { QCoreApplication::exit(exit_codes::kOk); });
    m_channel->start();
}

} // namespace brimlo::runtime_service

#include "moc_elevated_service.cpp"
