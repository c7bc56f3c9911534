/*
 * Builds the runtime executable's path by joining the platform's file name to a directory, by
 * default the client's own directory; on Windows the directory is first converted to backslashes.
 */
#include "runtime/supervisor/runtime_executable.h"

#include <QCoreApplication>
#include <QDir>

namespace brimlo {

QString runtimeExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("brimlo-runtime.exe");
#else
    return QStringLiteral("brimlo-runtime");
#endif
}

QString runtimeExecutablePathIn(const QString &directory) {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(directory) + QLatin1Char('\\') + runtimeExecutableName();
#else
    return directory + QLatin1Char('/') + runtimeExecutableName();
#endif
}

QString defaultRuntimeExecutablePath() { return runtimeExecutablePathIn(QCoreApplication::applicationDirPath()); }

} // namespace brimlo
