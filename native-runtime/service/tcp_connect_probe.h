#pragma once
// Round-trip tests of nodes: a TCP connect timed on a thread of its own, names looked up by the
// runtime's resolver and sockets prepared like every other outbound socket (marked when asked).

#include "dataplane/routing/outbound_socket.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

namespace brimlo::runtime_service {

inline constexpr int kMaxRttMs = 60000;

// Opens a TCP connection to host:port and closes it again; the time to connect in whole
// milliseconds (rounded up, 1..60000), or none when it failed or took longer than `timeout`.
// Only the connect is timed, not the lookup; `timeout` bounds both.
QCoro::Task<std::optional<int>> measureTcpConnect(QString host, quint16 port, std::chrono::milliseconds timeout);

// How probe sockets (and the resolver's) are prepared from now on; none are marked until set.
void setTcpConnectProbeSockets(const OutboundSocketOptions &sockets);

} // namespace brimlo::runtime_service
