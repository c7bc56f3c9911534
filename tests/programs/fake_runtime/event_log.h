#pragma once
// Appends one line per event to the script's log file, so tests can see what reached the
// runtime (arguments, request ids, handshake steps) without reading its streams.

#include <QString>

namespace fake {

void setEventLogPath(const QString &path);
void logEvent(const QString &line);

} // namespace fake
