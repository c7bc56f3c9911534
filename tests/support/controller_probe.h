#pragma once
// What only tests read of the controller: the timers, counters and queues of its parts.
// Production code has no use for them, so they are not part of AppController's interface.

#include "controller/app_controller.h"
#include "controller/controller_parts.h"

namespace brimlo::testing {

struct ControllerProbe {
    const AppController &controller;

    const ControllerParts &parts() const { return *controller.m_parts; }
    bool isStarted() const { return parts().pipeline.started(); }
    bool isStopped() const { return parts().pipeline.stopped(); }
    qint64 statusCommandSequence() const { return parts().pipeline.statusCommandSequence(); }
    int observationFailures() const { return parts().pipeline.observationFailures(); }
    const std::optional<EchConfig> &echConfig() const { return parts().pipeline.echConfig(); }
    bool refreshTimerArmed() const { return parts().refresh.refreshTimerArmed(); }
    bool accessTimerArmed() const { return parts().refresh.accessTimerArmed(); }
    int accessRetryCount() const { return parts().refresh.accessRetryCount(); }
    qsizetype queuedEvents() const { return parts().events.queuedEvents(); }
    bool foreground() const { return parts().connection.foreground(); }
};

inline ControllerProbe probe(const AppController &controller) { return ControllerProbe{controller}; }

} // namespace brimlo::testing
