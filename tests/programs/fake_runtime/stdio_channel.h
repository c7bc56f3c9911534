#pragma once
// Serves requests on standard input and output, as the runtime does when started with --runtime.

#include "fake_script.h"

namespace fake {

// Runs until the script ends the process; returns the exit code.
int serveStandardStreams(const FakeScript &script);

// Writes every byte to a file descriptor, waiting as long as the reader needs.
void writeAll(int fd, const QByteArray &bytes);

// Logs the exit and ends the process at once, without running any more event handlers.
[[noreturn]] void exitNow(int code);

} // namespace fake
