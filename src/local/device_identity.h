#pragma once
// Who this client is before it starts the runtime: platform, client id, the device key to
// hand over once, where the runtime caches, and the stored capture mode and preferences.

#include "local/cached_load.h"
#include "local/client_environment_loader.h"
#include "local/device_key_store.h"
#include "local/settings_store.h"

#include <memory>

namespace brimlo {

class DeviceIdentity {
public:
    DeviceIdentity(QString platform, QString clientId, QString devicePrivateSeed, QString runtimeCacheDirectory,
                   CaptureMode captureMode, std::optional<ClientPreferences> preferences);

    const QString &platform() const { return m_platform; }
    const QString &clientId() const { return m_clientId; }
    // Empty once handed over or released.
    const QString &devicePrivateSeed() const { return m_devicePrivateSeed; }
    const QString &runtimeCacheDirectory() const { return m_runtimeCacheDirectory; }
    CaptureMode captureMode() const { return m_captureMode; }
    const std::optional<ClientPreferences> &preferences() const { return m_preferences; }

private:
    friend QString takeDevicePrivateSeed(DeviceIdentity &identity);
    friend class DeviceIdentityLoader;

    QString m_platform;
    QString m_clientId;
    QString m_devicePrivateSeed;
    QString m_runtimeCacheDirectory;
    CaptureMode m_captureMode;
    std::optional<ClientPreferences> m_preferences;
};

using SharedDeviceIdentity = std::shared_ptr<DeviceIdentity>;

// The seed for one initialize; it can be taken once. A second take fails with
// "设备私钥已经移交给隧道运行时".
QString takeDevicePrivateSeed(DeviceIdentity &identity);

class DeviceIdentityLoader {
public:
    DeviceIdentityLoader(ClientEnvironmentLoader &environment, SettingsStore &settings, DeviceKeyStore &keys,
                         QString platform = currentPlatformName());

    // Shared by concurrent callers and kept until released; a failure is not kept. The host's
    // environment failures and an unusable machine identifier raise ClientEnvironmentError;
    // settings and key failures pass unchanged.
    QCoro::Task<SharedDeviceIdentity> loadDeviceIdentity();

    // Empties the identity's seed and drops the kept identity, so the next load reads the key
    // file again. Call after every initialize attempt and for every identity left unused.
    void releaseDeviceIdentity(const SharedDeviceIdentity &identity);

private:
    QCoro::Task<SharedDeviceIdentity> load();

    ClientEnvironmentLoader &m_environment;
    SettingsStore &m_settings;
    DeviceKeyStore &m_keys;
    QString m_platform;
    CachedLoad<SharedDeviceIdentity> m_cache;
};

} // namespace brimlo
