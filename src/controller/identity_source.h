#pragma once
// Where the controller reads the device identity and hands its key material back.

#include "local/device_identity.h"

#include <QCoroTask>

#include <memory>

namespace brimlo {

class IdentitySource {
public:
    virtual ~IdentitySource() = default;
    virtual QCoro::Task<SharedDeviceIdentity> loadDeviceIdentity() = 0;
    // Empties the identity's seed and forgets any kept copy; identity may be null.
    virtual void releaseDeviceIdentity(const SharedDeviceIdentity &identity) = 0;
};

// The identity as the device identity loader reads it from the host, settings and key files.
// It keeps what it reads from alive for as long as it lives.
class LoaderIdentitySource final : public IdentitySource {
public:
    LoaderIdentitySource(std::shared_ptr<ClientEnvironmentLoader> environment, std::shared_ptr<SettingsStore> settings,
                         std::shared_ptr<DeviceKeyStore> keys, QString platform = currentPlatformName())
        : m_environment(std::move(environment)), m_settings(std::move(settings)), m_keys(std::move(keys)),
          m_loader(*m_environment, *m_settings, *m_keys, std::move(platform)) {}
    QCoro::Task<SharedDeviceIdentity> loadDeviceIdentity() override { return m_loader.loadDeviceIdentity(); }
    void releaseDeviceIdentity(const SharedDeviceIdentity &identity) override {
        m_loader.releaseDeviceIdentity(identity);
    }

private:
    std::shared_ptr<ClientEnvironmentLoader> m_environment;
    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<DeviceKeyStore> m_keys;
    DeviceIdentityLoader m_loader;
};

} // namespace brimlo
