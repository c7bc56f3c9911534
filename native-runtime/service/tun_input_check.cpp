/*
 * Tries one TCP connection to the tun input probe address and port within `limit`. It then aborts
 * the socket so nothing stays open and returns whether it connected.
 */
#include "service/tun_input_check.h"

#include "capture/tun/input_probe.h"
#include "platform/socket_connect.h"

#include <QTcpSocket>

namespace brimlo::runtime_service {

QCoro::Task<bool> tunInputReachesMachine(std::chrono::milliseconds limit) {
    QTcpSocket socket;
    const bool reached = co_await connectWithin(socket, QString::fromStdString(tun::inputProbeAddress().to_string()),
                                                tun::kInputProbePort, limit);
    socket.abort();
    co_return reached;
}

} // namespace brimlo::runtime_service
