#pragma once
// "--launch-elevated-runtime TOKEN PORT CLIENT_PID 1": starts the elevated service and lives
// exactly as long as it does, exiting with its exit code.
//
// Elevation on Linux goes through pkexec (the packaged polkit action names this file) unless the
// launcher already runs as root. The launcher does not start pkexec as its child: it becomes
// pkexec (exec in place) with its own command line, so the pkexec that runs this launcher again
// as root is the client's child. polkit asks for its caller's parent, and only the client lives
// from one connect to the next: the password is kept (auth_admin_keep) for the client, not for a
// launcher that is gone after each run. pkexec's own exit codes then reach the client: 126 (the
// user dismissed the dialog) and 127 (no agent, not authorized).
// As root, the launcher starts the service and then becomes the user named by PKEXEC_UID again,
// so that the client may still end it.
//
// Environment:
//   BRIMLO_RUNTIME_ELEVATION=skip     start the service directly with the launcher's own rights
//                                     (tests and development: no prompt)
//   BRIMLO_RUNTIME_ELEVATION=decline  behave as if the user declined: exit 1223 at once
// Any other value is refused with exit code 2.

#include "platform/command_line.h"

#include <QProcessEnvironment>
#include <QStringList>

namespace brimlo::runtime_service {

int runElevatedLauncher(const LauncherMode &mode);

// pkexec's command line that runs runtime as this launcher again, as root.
QStringList pkexecArguments(const QString &runtime, const ControlConnectionTarget &target);

// Replaces this process with pkexec: same process id (so pkexec's parent is the launcher's),
// the token as the first line of its standard input. Returns only when exec failed.
void execThroughPkexec(const QString &pkexec, const QString &runtime, const ControlConnectionTarget &target,
                       const QProcessEnvironment &environment);

// Root started by pkexec: leaves root for the user PKEXEC_UID names, for good. True when done
// (or when there is nothing to leave); false when that user cannot be taken on.
bool returnToInvokingUser();

} // namespace brimlo::runtime_service
