/*
 * Builds the application's services and controller lazily and shares them within one scope. Each
 * accessor goes through obtain(), which refuses once the scope is disposed. It then uses the
 * injected factory or a default built from other shared services, and keeps the result so later
 * calls get the same object. The runtime session and the controller also register a disposer when
 * first built. dispose() awaits these in reverse order, while the destructor calls them without
 * awaiting.
 */
#include "controller/app_scope.h"

#include "common/failures.h"
#include "controller/session_runtime_link.h"
#include "desktop/application_version.h"
#include "platform/shell_host.h"
#include "runtime/supervisor/runtime_client.h"

namespace brimlo {

namespace {

// Wrapped as a task so that the controller's synchronous dispose fits the disposer list, whose
// entries return tasks.
QCoro::Task<void> disposeController(std::shared_ptr<AppController> controller) {
    controller->dispose();
    co_return;
}

// The session is taken by shared pointer, so the coroutine keeps it alive until its close has
// finished.
QCoro::Task<void> closeSession(std::shared_ptr<RuntimeSession> session) {
    auto closing = session->close();
    co_await closing;
}

} // namespace

// When a factory is absent, the scope falls back to applicationVersion, listLanAddresses and a
// television mode of false.
AppScope::AppScope(Factories factories, Clock &clock)
    : m_factories(std::move(factories)), m_clock(clock),
      m_installedVersion(m_factories.installedVersion
                             ? m_factories.installedVersion
                             : std::function<QCoro::Task<ClientVersion>()>(&applicationVersion)),
      m_lanAddressLookup(m_factories.lanAddressLookup ? m_factories.lanAddressLookup
                                                      : LanAddressLookup(&listLanAddresses)),
      m_televisionMode(m_factories.televisionMode.value_or(false)) {}

AppScope::~AppScope() {
    // Once dispose() has run, the flag is already set, so the destructor starts no disposer a
    // second time.
    if (m_disposed)
        return;
    m_disposed = true;
    // Nobody waits here: the runtime client ends its process on its own when it goes away.
    for (auto disposer = m_disposers.rbegin(); disposer != m_disposers.rend(); ++disposer)
        (*disposer)();
}

// Every accessor calls this through obtain(), so any access after disposal throws StateError.
void AppScope::requireOpen() const {
    if (m_disposed)
        throw StateError(QStringLiteral("应用作用域已释放"));
}

template <typename T>
const std::shared_ptr<T> &AppScope::obtain(std::shared_ptr<T> &slot, const Factory<T> &factory,
                                           std::function<std::shared_ptr<T>()> fallback) {
    requireOpen();
    // A filled slot is returned as it is. The factory receives the scope so that it can pull other
    // shared services from it.
    if (!slot)
        slot = factory ? factory(*this) : fallback();
    return slot;
}

const std::shared_ptr<ShellChannel> &AppScope::sharedShellChannel() {
    return obtain<ShellChannel>(m_shellChannel, m_factories.shellChannel, [] {
        // The host channel lives for the whole process.
        return std::shared_ptr<ShellChannel>(&platformShellChannel(), [](ShellChannel *) {});
    });
}

const std::shared_ptr<ClientEnvironmentLoader> &AppScope::sharedEnvironmentLoader() {
    return obtain<ClientEnvironmentLoader>(m_environmentLoader, m_factories.environmentLoader, [this] {
        auto channel = sharedShellChannel();
        // The loader borrows the channel; the deleter keeps the channel alive as long as the loader.
        return std::shared_ptr<ClientEnvironmentLoader>(new ClientEnvironmentLoader(*channel),
                                                        [channel](ClientEnvironmentLoader *loader) { delete loader; });
    });
}

const std::shared_ptr<SettingsStore> &AppScope::sharedSettingsStore() {
    return obtain<SettingsStore>(m_settingsStore, m_factories.settingsStore,
                                 [] { return std::make_shared<SettingsStore>(); });
}

const std::shared_ptr<DeviceKeyStore> &AppScope::sharedDeviceKeyStore() {
    return obtain<DeviceKeyStore>(m_deviceKeyStore, m_factories.deviceKeyStore,
                                  [] { return std::make_shared<DeviceKeyStore>(); });
}

const std::shared_ptr<IdentitySource> &AppScope::sharedIdentitySource() {
    return obtain<IdentitySource>(m_identitySource, m_factories.identitySource, [this] {
        // Asking for the loader, the settings store and the key store here builds each of them on
        // first use, so the identity source shares them with everything else in the scope.
        return std::make_shared<LoaderIdentitySource>(sharedEnvironmentLoader(), sharedSettingsStore(),
                                                      sharedDeviceKeyStore());
    });
}

const std::shared_ptr<RuntimeSession> &AppScope::sharedRuntimeSession() {
    // wasBuilt is read before obtain(), so the close disposer is registered only on the call that
    // creates the session, including a session made by an injected factory.
    const bool wasBuilt = m_runtimeSession != nullptr;
    const auto &session = obtain<RuntimeSession>(m_runtimeSession, m_factories.runtimeSession, [this] {
        return std::make_shared<RuntimeSession>(std::make_shared<RuntimeClient>(), m_clock);
    });
    if (!wasBuilt) {
        std::shared_ptr<RuntimeSession> closing = session;
        // The controller's factory builds the session first, so the session's disposer comes
        // before the controller's. Because disposers run last-first, the controller is disposed
        // before the session closes.
        m_disposers.push_back([closing] { return closeSession(closing); });
    }
    return session;
}

const std::shared_ptr<RuntimeLink> &AppScope::sharedRuntimeLink() {
    return obtain<RuntimeLink>(m_runtimeLink, m_factories.runtimeLink,
                               [this] { return std::make_shared<SessionRuntimeLink>(sharedRuntimeSession()); });
}

const std::shared_ptr<PreferenceWriter> &AppScope::sharedPreferenceWriter() {
    return obtain<PreferenceWriter>(m_preferenceWriter, m_factories.preferenceWriter, [this] {
        return std::make_shared<SettingsPreferenceWriter>(sharedSettingsStore());
    });
}

const std::shared_ptr<ExternalLinks> &AppScope::sharedExternalLinks() {
    return obtain<ExternalLinks>(m_externalLinks, m_factories.externalLinks,
                                 [] { return std::make_shared<ExternalLinks>(); });
}

std::shared_ptr<AppController> AppScope::sharedController() {
    const bool wasBuilt = m_controller != nullptr;
    const auto &controller = obtain<AppController>(m_controller, m_factories.controller, [this] {
        ControllerServices services;
        services.runtime = sharedRuntimeLink();
        services.identity = sharedIdentitySource();
        services.installedVersion = m_installedVersion;
        services.settings = sharedPreferenceWriter();
        services.links = sharedExternalLinks();
        // The controller gets a pointer to the scope's clock, which the scope only references and
        // does not own.
        services.clock = &m_clock;
        return AppController::create(std::move(services));
    });
    if (!wasBuilt) {
        std::shared_ptr<AppController> disposing = controller;
        m_disposers.push_back([disposing] { return disposeController(disposing); });
    }
    return controller;
}

ShellChannel &AppScope::shellChannel() { return *sharedShellChannel(); }
ClientEnvironmentLoader &AppScope::environmentLoader() { return *sharedEnvironmentLoader(); }
SettingsStore &AppScope::settingsStore() { return *sharedSettingsStore(); }
DeviceKeyStore &AppScope::deviceKeyStore() { return *sharedDeviceKeyStore(); }
IdentitySource &AppScope::identitySource() { return *sharedIdentitySource(); }
RuntimeSession &AppScope::runtimeSession() { return *sharedRuntimeSession(); }
RuntimeLink &AppScope::runtimeLink() { return *sharedRuntimeLink(); }
PreferenceWriter &AppScope::preferenceWriter() { return *sharedPreferenceWriter(); }
ExternalLinks &AppScope::externalLinks() { return *sharedExternalLinks(); }
AppController &AppScope::controller() { return *sharedController(); }

QCoro::Task<void> AppScope::dispose() {
    if (m_disposed)
        co_return;
    m_disposed = true;
    // The list is taken out after the flag has been set, so a second dispose() or the destructor
    // runs nothing again.
    std::vector<Disposer> disposers = std::move(m_disposers);
    m_disposers.clear();
    std::exception_ptr failure;
    for (auto disposer = disposers.rbegin(); disposer != disposers.rend(); ++disposer) {
        // A failing disposer does not stop the others; only the first failure is kept, and it is
        // rethrown after all have run.
        try {
            auto disposing = (*disposer)();
            co_await disposing;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace brimlo
