#pragma once
// The privilege split of a runtime that runs as root and may capture through a tun device
// ("--runtime" started by root, or the elevated service). It happens first thing in main, while
// the process has one thread: a root keeper stays behind for the device and the routing, and
// the process that returns has left root and runs everything else (see capture_keeper.h).

#include "capture/tun/capture_keeper.h"

#include <string>

namespace brimlo::tun {

struct CaptureSplit {
    int keeperChannel = -1; // after a split: the channel to the keeper; -1 when none happened
    std::string failure;    // why a split that was due did not happen; the program must end
};

// Splits when `capturingMode` (the command line asks for --runtime or the elevated service), the
// process is root and the host has /dev/net/tun. Only the unprivileged side returns.
CaptureSplit splitForCapture(bool capturingMode, ListenerCheck listenerCheck = nullptr);

} // namespace brimlo::tun
