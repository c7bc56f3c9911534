#include "platform/elevation_policy.h"

#include "platform/environment_variables.h"

#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

namespace brimlo::runtime_service {

namespace {
// A sticky folder (such as /tmp) that others may write lets them add entries, never rename or
// remove root's; that is safe for the folders above the runtime's own.
bool ownedByRootAndClosed(const QString &path, bool stickyWillDo = false) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    if (status.st_uid != 0)
        return false;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stickyWillDo && (status.st_mode & S_ISVTX) != 0);
}
} // namespace

std::optional<QString> elevationSwitch() {
    const char *value = ::secure_getenv(kElevationEnvironmentVariable);
    if (!value)
        return std::nullopt;
    return QString::fromLocal8Bit(value);
}

QProcessEnvironment serviceEnvironment(bool elevated) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1String(kElevationEnvironmentVariable));
    // A user's switches (another service profile with its test failures and delays, other
    // proxy ports) do not steer a service that runs as root.
    if (elevated) {
        environment.remove(QLatin1String(kProfileEnvironmentVariable));
        environment.remove(QLatin1String(kProxyPortsEnvironmentVariable));
    }
    return environment;
}

bool isSafeToRunElevated(const QString &path) {
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty() || !ownedByRootAndClosed(file))
        return false;
    QString folder = QFileInfo(file).absolutePath();
    if (!ownedByRootAndClosed(folder))
        return false;
    // Whoever may rename any folder on the way could put another file at this path.
    while (folder != QLatin1String("/")) {
        folder = QFileInfo(folder).absolutePath();
        if (!ownedByRootAndClosed(folder, true))
            return false;
    }
    return true;
}

} // namespace brimlo::runtime_service
