#pragma once
// "--launch-elevated-runtime TOKEN PORT CLIENT_PID 1": starts the elevated service and lives
// exactly as long as it does, exiting with its exit code.
//
// Elevation on Linux goes through pkexec (the packaged polkit action names this file) unless the
// launcher already runs as root. pkexec's 126 (the user dismissed the dialog) becomes exit code
// 1223; its 127 (no agent, not authorized) becomes "elevation unavailable".
//
// Environment:
//   BRIMLO_RUNTIME_ELEVATION=skip     start the service directly with the launcher's own rights
//                                     (tests and development: no prompt)
//   BRIMLO_RUNTIME_ELEVATION=decline  behave as if the user declined: exit 1223 at once
// Any other value is refused with exit code 2.

#include "platform/command_line.h"

namespace brimlo::runtime_service {

int runElevatedLauncher(const LauncherMode &mode);

} // namespace brimlo::runtime_service
