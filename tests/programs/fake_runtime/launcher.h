#pragma once
// Plays the elevated launcher and its service: connects back to the client over loopback,
// performs (or botches) the handshake, then serves requests on that connection.

#include "fake_script.h"

namespace fake {

// arguments: token, port, client process id, "1". Returns the exit code.
int runLauncher(const FakeScript &script, const QStringList &arguments);

} // namespace fake
