/*
 * Holds the identity handed to the runtime and loads it: the loader asks the environment loader
 * for directories and the machine id, reads settings and the device key side by side, derives the
 * client id and keeps the result in a CachedLoad. The seed is single-use: takeDevicePrivateSeed
 * empties it, and releaseDeviceIdentity empties it and drops the kept identity so the next load
 * reads the key file again.
 */
#include "local/device_identity.h"

#include "common/failures.h"
#include "local/client_id.h"

namespace brimlo {

DeviceIdentity::DeviceIdentity(QString platform, QString clientId, QString devicePrivateSeed,
                               QString runtimeCacheDirectory, CaptureMode captureMode,
                               std::optional<ClientPreferences> preferences)
    : m_platform(std::move(platform)), m_clientId(std::move(clientId)),
      m_devicePrivateSeed(std::move(devicePrivateSeed)), m_runtimeCacheDirectory(std::move(runtimeCacheDirectory)),
      m_captureMode(captureMode), m_preferences(std::move(preferences)) {}

QString takeDevicePrivateSeed(DeviceIdentity &identity) {
    // An empty seed means it was already taken or released; the exchange leaves it empty, so a
    // second take lands here.
    if (identity.m_devicePrivateSeed.isEmpty())
        throw StateError(QStringLiteral("设备私钥已经移交给隧道运行时"));
    return std::exchange(identity.m_devicePrivateSeed, QString());
}

DeviceIdentityLoader::DeviceIdentityLoader(ClientEnvironmentLoader &environment, SettingsStore &settings,
                                           DeviceKeyStore &keys, QString platform)
    : m_environment(environment), m_settings(settings), m_keys(keys), m_platform(std::move(platform)) {}

QCoro::Task<SharedDeviceIdentity> DeviceIdentityLoader::loadDeviceIdentity() {
    return m_cache.get([this]() { return load(); });
}

void DeviceIdentityLoader::releaseDeviceIdentity(const SharedDeviceIdentity &identity) {
    // A null identity is skipped, but the kept result is still cleared; a load still running stays
    // shared.
    if (identity)
        identity->m_devicePrivateSeed.clear();
    m_cache.clear();
}

QCoro::Task<SharedDeviceIdentity> DeviceIdentityLoader::load() {
    // Awaited first because both the settings and the key live under its dataDirectory.
    const ClientEnvironment environment = co_await m_environment.loadClientEnvironment();

    // Both start before either is awaited, and both finish before a failure is reported.
    QCoro::Task<LocalPreferences> settingsTask = m_settings.openSettings(
        environment.dataDirectory, captureModeChangeable(m_platform), defaultCaptureMode(m_platform));
    QCoro::Task<QString> keyTask = m_keys.readDeviceKey(environment.dataDirectory);
    std::exception_ptr failure;
    std::optional<LocalPreferences> settings;
    std::optional<QString> key;
    try {
        settings = co_await settingsTask;
    } catch (...) {
        failure = std::current_exception();
    }
    // The key task is awaited even after a settings failure; when both fail, the settings error is
    // the one rethrown.
    try {
        key = co_await keyTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);

    QString clientId;
    try {
        // Runs after the key read, so an unusable machine id fails after the key file may already
        // have been created.
        clientId = deriveClientId(m_platform, environment.machineId);
    } catch (const InvalidArgumentError &) {
        throw ClientEnvironmentError();
    }
    // Both optionals are set here, since any failure above was rethrown.
    co_return std::make_shared<DeviceIdentity>(m_platform, clientId, *key, environment.runtimeCacheDirectory,
                                               settings->captureMode, settings->preferences);
}

} // namespace brimlo
