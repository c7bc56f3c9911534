#pragma once
// Children that end with the test that started them: a test that crashes or is killed on its
// time-out leaves no server behind (a stray one once held the machine for long minutes).

#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace brimlo::testing {

// Before `process` starts: the kernel sends `signal` to the child when the test's thread that
// started it ends. The setting survives exec but not a change of user, so a child that drops
// root must be told to keep it (dnsmasq: --user=root).
inline void endWithTest(QProcess &process, int signal = SIGKILL) {
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test, signal] {
        // Checked after arming: the test may have ended before.
        if (::prctl(PR_SET_PDEATHSIG, signal) != 0 || ::getppid() != test)
            ::_exit(127);
    });
}

} // namespace brimlo::testing
