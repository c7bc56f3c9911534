#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

namespace brimlo::runtime_service {

inline constexpr int kMaxRttMs = 60000;

// Opens a TCP connection to host:port and closes it again; the time to connect in whole
// milliseconds (rounded up, 1..60000), or none when it failed or took longer than `timeout`.
QCoro::Task<std::optional<int>> measureTcpConnect(QString host, quint16 port, std::chrono::milliseconds timeout);

} // namespace brimlo::runtime_service
