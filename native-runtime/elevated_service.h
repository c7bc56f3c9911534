#pragma once
// "--elevated-service": the privileged runtime the launcher starts. It connects back to the
// client over loopback, proves itself with the token, serves the line protocol on that
// connection and exits when the connection closes (or when its launcher dies).

#include "platform/command_line.h"
#include "service/service_profile.h"

#include <QCoroTask>
#include <QObject>
#include <memory>

class QTcpSocket;

namespace brimlo::runtime_service {

class CommandDispatcher;
class ProtocolServer;
class ServiceSession;
class SocketLineChannel;

class ElevatedService : public QObject {
    Q_OBJECT
public:
    // `captureKeeper`: the channel to the privileged keeper of TUN capture, or -1.
    ElevatedService(ElevatedServiceMode mode, ServiceProfile profile, int captureKeeper, QObject *parent = nullptr);
    ~ElevatedService() override;

    // Ends the application with the service's exit code when done.
    void start();

private:
    QCoro::Task<void> run();

    ElevatedServiceMode m_mode;
    ServiceProfile m_profile;
    int m_captureKeeper = -1;
    ServiceSession *m_session = nullptr;
    SocketLineChannel *m_channel = nullptr;
    std::unique_ptr<CommandDispatcher> m_dispatcher;
    ProtocolServer *m_server = nullptr;
};

// Ties the service's life to its launcher's: the kernel sends SIGTERM when the launcher dies.
// False when the launcher is already gone.
bool followLauncher(qint64 launcherPid);

} // namespace brimlo::runtime_service
