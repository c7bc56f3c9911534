/*
 * Builds a failure message from the attempted action, the path and the text std::strerror gives
 * for the error number.
 */
#include "platform/file_system_error.h"

#include <cstring>

namespace brimlo {

FileSystemError FileSystemError::fromErrno(const QString &action, const QString &path, int errorNumber) {
    return FileSystemError(action + QLatin1Char(' ') + path + QStringLiteral(": ")
                           + QString::fromLocal8Bit(std::strerror(errorNumber)));
}

} // namespace brimlo
