#include "platform/elevation_policy.h"

#include "platform/environment_variables.h"

#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

namespace brimlo::runtime_service {

namespace {
bool ownedByRootAndClosed(const QString &path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
    if (elevated)
        environment.remove(QLatin1String(kProfileEnvironmentVariable));
    return environment;
}

bool isSafeToRunElevated(const QString &path) {
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty())
        return false;
    return ownedByRootAndClosed(file) && ownedByRootAndClosed(QFileInfo(file).absolutePath());
}

} // namespace brimlo::runtime_service
