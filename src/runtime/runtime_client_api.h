#pragma once
// What the session needs from the process supervisor. RuntimeClient implements it over real
// processes; session tests substitute a scripted double.

#include "protocol/runtime_method.h"

#include <QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace brimlo {

class RuntimeClientApi {
public:
    virtual ~RuntimeClientApi() = default;

    // Sends one command to the current runtime generation (launching one when needed) and
    // returns its result value. setCaptureMode is routed to the capture-mode switch.
    virtual QCoro::Task<nlohmann::ordered_json> request(RuntimeMethod method,
                                                        std::optional<nlohmann::ordered_json> params) = 0;
    // Before a connect: makes sure the current generation has the privilege the capture mode needs.
    virtual QCoro::Task<void> prepareForConnect() = 0;
    // Sends "stop" and returns the tunnel's final status, retiring a TUN generation afterwards.
    virtual QCoro::Task<nlohmann::ordered_json> stopTunnel() = 0;
    // The reply of "connectionStatus", or the stopped status when there is nothing to ask.
    virtual QCoro::Task<nlohmann::ordered_json> pollConnectionStatus() = 0;
    // The current or next generation has not accepted initialize yet.
    virtual bool needsInitialize() const = 0;
    // Shuts the runtime down; runs once.
    virtual QCoro::Task<void> close() = 0;
};

} // namespace brimlo
