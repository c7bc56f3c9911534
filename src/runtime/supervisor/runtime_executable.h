#pragma once
// Where the runtime executable lives: next to the client's own executable.

#include <QString>

namespace brimlo {

// "brimlo-runtime.exe" on Windows, "brimlo-runtime" elsewhere.
QString runtimeExecutableName();

// directory + the platform's separator + the runtime's file name (backslash on Windows).
QString runtimeExecutablePathIn(const QString &directory);

// The runtime next to the running client (QCoreApplication::applicationDirPath()).
QString defaultRuntimeExecutablePath();

} // namespace brimlo
