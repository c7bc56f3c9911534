#pragma once
// The long-lived objects of the application, built on first use and disposed together: the
// settings store, the device key store, the client environment, the device identity, the
// runtime session, the controller, the link opener and the LAN address lookup. Each object
// comes from a factory that tests can replace.
//
// Disposal runs in the reverse order of building, so the controller (built from the session)
// lets go before the session is closed and the runtime is stopped.

#include "common/clock.h"
#include "controller/app_controller.h"
#include "controller/identity_source.h"
#include "controller/preference_writer.h"
#include "controller/runtime_link.h"
#include "desktop/external_links.h"
#include "desktop/lan_addresses.h"
#include "local/client_environment_loader.h"
#include "local/device_key_store.h"
#include "local/settings_store.h"
#include "platform/shell_channel.h"
#include "runtime/session/runtime_session.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brimlo {

class AppScope {
public:
    template <typename T> using Factory = std::function<std::shared_ptr<T>(AppScope &)>;

    // Every empty factory builds the production object.
    struct Factories {
        Factory<ShellChannel> shellChannel;
        Factory<ClientEnvironmentLoader> environmentLoader;
        Factory<SettingsStore> settingsStore;
        Factory<DeviceKeyStore> deviceKeyStore;
        Factory<IdentitySource> identitySource;
        Factory<RuntimeSession> runtimeSession;
        Factory<RuntimeLink> runtimeLink;
        Factory<PreferenceWriter> preferenceWriter;
        Factory<ExternalLinks> externalLinks;
        Factory<AppController> controller;
        std::function<QCoro::Task<ClientVersion>()> installedVersion;
        LanAddressLookup lanAddressLookup;
        std::optional<bool> televisionMode;
    };

    // clock must outlive the scope.
    explicit AppScope(Factories factories = {}, Clock &clock = systemClock());
    // Disposes what was built without waiting for the runtime to stop.
    ~AppScope();
    AppScope(const AppScope &) = delete;
    AppScope &operator=(const AppScope &) = delete;

    Clock &clock() { return m_clock; }
    ShellChannel &shellChannel();
    ClientEnvironmentLoader &environmentLoader();
    SettingsStore &settingsStore();
    DeviceKeyStore &deviceKeyStore();
    IdentitySource &identitySource();
    // The session exists only where the runtime link was not replaced.
    RuntimeSession &runtimeSession();
    RuntimeLink &runtimeLink();
    PreferenceWriter &preferenceWriter();
    ExternalLinks &externalLinks();
    // The first read builds the controller, which starts the client.
    AppController &controller();
    std::shared_ptr<AppController> sharedController();

    // The same objects shared, for factories that build on other objects of the scope.
    const std::shared_ptr<ShellChannel> &sharedShellChannel();
    const std::shared_ptr<ClientEnvironmentLoader> &sharedEnvironmentLoader();
    const std::shared_ptr<SettingsStore> &sharedSettingsStore();
    const std::shared_ptr<DeviceKeyStore> &sharedDeviceKeyStore();
    const std::shared_ptr<IdentitySource> &sharedIdentitySource();
    const std::shared_ptr<RuntimeSession> &sharedRuntimeSession();
    const std::shared_ptr<RuntimeLink> &sharedRuntimeLink();
    const std::shared_ptr<PreferenceWriter> &sharedPreferenceWriter();
    const std::shared_ptr<ExternalLinks> &sharedExternalLinks();
    const AppStateStore &store() { return controller().store(); }
    const std::function<QCoro::Task<ClientVersion>()> &installedVersion() const { return m_installedVersion; }
    const LanAddressLookup &lanAddressLookup() const { return m_lanAddressLookup; }
    // Television layouts; false on the desktop.
    bool televisionMode() const { return m_televisionMode; }

    // Lets go of everything in reverse order of building and waits until the runtime has been
    // shut down. Later reads fail with a StateError.
    QCoro::Task<void> dispose();
    bool isDisposed() const { return m_disposed; }

private:
    using Disposer = std::function<QCoro::Task<void>()>;

    template <typename T>
    const std::shared_ptr<T> &obtain(std::shared_ptr<T> &slot, const Factory<T> &factory,
                                     std::function<std::shared_ptr<T>()> fallback);
    void requireOpen() const;

    Factories m_factories;
    Clock &m_clock;
    std::function<QCoro::Task<ClientVersion>()> m_installedVersion;
    LanAddressLookup m_lanAddressLookup;
    bool m_televisionMode = false;
    bool m_disposed = false;

    std::shared_ptr<ShellChannel> m_shellChannel;
    std::shared_ptr<ClientEnvironmentLoader> m_environmentLoader;
    std::shared_ptr<SettingsStore> m_settingsStore;
    std::shared_ptr<DeviceKeyStore> m_deviceKeyStore;
    std::shared_ptr<IdentitySource> m_identitySource;
    std::shared_ptr<RuntimeSession> m_runtimeSession;
    std::shared_ptr<RuntimeLink> m_runtimeLink;
    std::shared_ptr<PreferenceWriter> m_preferenceWriter;
    std::shared_ptr<ExternalLinks> m_externalLinks;
    std::shared_ptr<AppController> m_controller;
    // One entry per built object, in the order they were built.
    std::vector<Disposer> m_disposers;
};

} // namespace brimlo
