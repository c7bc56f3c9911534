#pragma once
// Runs a desktop tool with its arguments as they are (no shell) and returns what it printed.

#include <QString>
#include <QStringList>
#include <optional>

namespace brimlo::runtime_service {

// Standard output of a run that exited with 0 within the time-out; none otherwise.
std::optional<QString> runTool(const QString &program, const QStringList &arguments, int timeoutMs = 5000);

} // namespace brimlo::runtime_service
