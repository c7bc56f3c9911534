#pragma once
// Which process wrote something, told apart from a later process that got the same id: the id,
// the boot it ran in and its start time. A pid alone is not enough (after a reboot a journal's
// pid can name init or any other process for ever).

#include <QString>

namespace brimlo::runtime_service {

struct ProcessIdentity {
    qint64 processId = 0;
    QString bootId;        // empty where the system does not tell one
    qint64 startTicks = 0; // clock ticks after boot; 0 where unknown

    bool operator==(const ProcessIdentity &) const = default;
};

ProcessIdentity currentProcessIdentity();
// Whether exactly that process still runs. On Linux an identity without its boot id never does
// (Windows has only the pid).
bool isRunning(const ProcessIdentity &identity);

} // namespace brimlo::runtime_service
