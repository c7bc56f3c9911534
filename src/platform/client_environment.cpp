/*
 * Reads and validates the host's environment answer. Optional texts fall back to empty, while a
 * bad directory or a failed request raises ClientEnvironmentError.
 */
#include "platform/client_environment.h"

#include "common/failures.h"
#include "platform/platform_paths.h"

#include <QVariantMap>
#include <new>
#include <stdexcept>

namespace brimlo {

namespace {

QString optionalText(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    // Any value that is not text, including a missing key, reads as empty.
    return value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
}

QString directory(const QVariantMap &map, const QString &key, const QString &platform) {
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        throw ClientEnvironmentError();
    QString text = value.toString().trimmed();
    // Trimming happens before the checks, so a directory made only of spaces is rejected as blank.
    if (text.isEmpty() || !isAbsolutePlatformPath(platform, text))
        throw ClientEnvironmentError();
    return text;
}

} // namespace

ClientEnvironment readClientEnvironment(const QVariant &answer, const QString &platform) {
    if (answer.typeId() != QMetaType::QVariantMap)
        throw ClientEnvironmentError();
    const QVariantMap map = answer.toMap();
    ClientEnvironment environment;
    environment.machineId = optionalText(map, QStringLiteral("machine_id"));
    environment.deviceManufacturer = optionalText(map, QStringLiteral("device_manufacturer"));
    environment.dataDirectory = directory(map, QStringLiteral("data_directory"), platform);
    environment.runtimeCacheDirectory = directory(map, QStringLiteral("runtime_cache_directory"), platform);
    return environment;
}

QCoro::Task<ClientEnvironment> requestClientEnvironment(ShellChannel &channel, QString platform) {
    try {
        const QVariant answer = co_await channel.invokeMethod(clientEnvironmentMethod(), QVariantMap());
        co_return readClientEnvironment(answer, platform);
    } catch (const InvalidArgumentError &) {
        throw;
    } catch (const std::logic_error &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
    }
    throw ClientEnvironmentError();
}

} // namespace brimlo
