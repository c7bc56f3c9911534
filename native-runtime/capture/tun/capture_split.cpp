/*
 * Performs the privilege split only when capture is requested, the process runs as root and
 * /dev/net/tun exists; otherwise it returns an empty split. After a split, only the unprivileged
 * child returns here.
 */
#include "capture/tun/capture_split.h"

#include "capture/tun/capture_keeper.h"
#include "capture/tun/privilege_drop.h"

#include <unistd.h>

namespace brimlo::tun {

CaptureSplit splitForCapture(bool capturingMode, ListenerCheck listenerCheck) {
    CaptureSplit split;
    if (!capturingMode || ::geteuid() != 0 || ::access("/dev/net/tun", F_OK) != 0)
        return split;
    const auto user = invokingUser();
    if (!user) {
        split.failure = "no unprivileged user to run as (not even nobody)";
        return split;
    }
    std::error_code error;
    split.keeperChannel = splitPrivileges(*user, error, listenerCheck);
    // On failure keeperChannel is -1, so `failure` is what marks the split as due.
    if (split.keeperChannel < 0)
        split.failure = "cannot leave root: " + error.message();
    return split;
}

} // namespace brimlo::tun
