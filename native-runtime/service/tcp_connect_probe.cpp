#include "service/tcp_connect_probe.h"

#include "platform/socket_connect.h"

#include <QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

namespace brimlo::runtime_service {

QCoro::Task<std::optional<int>> measureTcpConnect(QString host, quint16 port, std::chrono::milliseconds timeout) {
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    const bool connected = co_await connectWithin(socket, host, port, timeout);
    const qint64 elapsedNs = clock.nsecsElapsed();
    socket.abort();
    if (!connected)
        co_return std::nullopt;
    const qint64 ms = (elapsedNs + 999999) / 1000000;
    if (ms > kMaxRttMs)
        co_return std::nullopt;
    co_return int(std::max<qint64>(1, ms));
}

} // namespace brimlo::runtime_service
