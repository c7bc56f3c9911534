#pragma once
// The check at connect in TUN mode that this machine accepts what the tun hands it (see
// capture/tun/input_probe.h): a firewall that drops new inbound connections on the tun would
// leave every captured program unable to connect while the client says "connected".

#include <QCoroTask>
#include <chrono>

namespace brimlo::runtime_service {

// Opens one plain (unmarked) connection through the tun and closes it: true once it connected
// within `limit`.
QCoro::Task<bool> tunInputReachesMachine(std::chrono::milliseconds limit);

} // namespace brimlo::runtime_service
