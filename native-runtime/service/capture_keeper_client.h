#pragma once
// The service's side of the privileged keeper (capture/tun/capture_keeper.h). The keeper's calls
// block (each bounded by its time-out), so they run on a short-lived worker thread and the
// control plane's event loop awaits their result. One call at a time.

#include "capture/tun/routing_plan.h"

#include <QCoroTask>

#include <system_error>
#include <thread>

namespace brimlo::runtime_service {

struct CaptureGrant {
    int tunDescriptor = -1; // owned by the receiver
    std::error_code error;
};

class CaptureKeeperClient {
public:
    // `channel`: the keeper's end from the split, or -1 when this process has no keeper.
    explicit CaptureKeeperClient(int channel) : m_channel(channel) {}
    ~CaptureKeeperClient();
    CaptureKeeperClient(const CaptureKeeperClient &) = delete;
    CaptureKeeperClient &operator=(const CaptureKeeperClient &) = delete;

    bool available() const { return m_channel >= 0; }
    // The tun, with the routing of `plan` in place.
    QCoro::Task<CaptureGrant> capture(tun::RoutingPlan plan);
    // Brings the routing of the device already held to `plan`.
    QCoro::Task<std::error_code> update(tun::RoutingPlan plan);
    // Removes the routing again.
    QCoro::Task<std::error_code> release();

private:
    int m_channel = -1;
    std::thread m_worker;
};

} // namespace brimlo::runtime_service
