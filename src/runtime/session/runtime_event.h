#pragma once
// What the session observes while it polls, pushed to the controller in order.

#include "runtime/schemas/records.h"

#include <QString>

#include <optional>

namespace brimlo {

enum class RuntimeEventKind { status, trafficSample, error };

struct RuntimeEvent {
    RuntimeEventKind kind = RuntimeEventKind::trafficSample;
    QString message;                         // the failure's text for error, empty otherwise
    std::optional<RuntimeResponse> response; // the parsed poll reply for status and trafficSample

    static RuntimeEvent fromResponse(RuntimeEventKind kind, RuntimeResponse response) {
        return RuntimeEvent{kind, QString(), std::move(response)};
    }
    static RuntimeEvent error(QString message) { return RuntimeEvent{RuntimeEventKind::error, std::move(message), std::nullopt}; }

    bool operator==(const RuntimeEvent &) const = default;
};

} // namespace brimlo
