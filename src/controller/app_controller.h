#pragma once
// The one owner and writer of AppState, as screens, the tray and the quit flow see it. Every
// runtime command passes one pipeline and every reply is folded into the state in order; the
// operations below belong to topic parts (controller_parts.h) that this class delegates to.
//
// Every operation first checks that the controller is neither stopped nor disposed and does
// nothing otherwise; after every wait it checks again before it touches the state. Running
// operations keep the controller object alive until they end, so disposing it never leaves a
// wait resuming into freed memory.

#include "common/clock.h"
#include "controller/app_state_store.h"
#include "controller/controller_services.h"
#include "controller/operation_result.h"
#include "controller/route_choice.h"
#include "controller/update_notice_sink.h"

#include <memory>
#include <optional>

namespace brimlo {

struct ControllerParts;

namespace testing {
struct ControllerProbe;
}

class AppController : public std::enable_shared_from_this<AppController> {
public:
    // Builds the controller: publishes the initial state, subscribes to the runtime's events
    // and schedules start-up as a microtask, so it runs after the caller has returned.
    static std::shared_ptr<AppController> create(ControllerServices services);
    ~AppController();
    AppController(const AppController &) = delete;
    AppController &operator=(const AppController &) = delete;

    const AppStateStore &store() const;
    const AppState &state() const { return store().state(); }
    // The time source of the controller; the screens' timers run on it too.
    Clock &clock() const;
    // The platform name read at start-up; empty before.
    const QString &platform() const;

    // The state container lets go of the controller: it stops for good, its timers and event
    // subscription end, and running installed-application loads are invalidated.
    void dispose();
    bool isMounted() const;

    // Start-up and refresh.
    QCoro::Task<void> retryStartup();
    QCoro::Task<void> refresh(bool report = false);
    void dismissIssue(std::optional<ClientIssue> issue = std::nullopt);
    void dismissShutdownIssue();

    // Connection. connect and disconnect never fail; changeConnection reports the failure the
    // same way and rethrows it.
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> changeConnection(bool connect);
    QCoro::Task<void> setForeground(bool visible);

    // Route and preferences.
    QCoro::Task<OperationResult> applyRoute(RouteChoice choice);
    QCoro::Task<OperationResult> setRoutingMode(RoutingMode mode);
    QCoro::Task<OperationResult> setLanSharing(bool enabled);
    QCoro::Task<OperationResult> applyPerAppRules(PerAppRules rules);
    QCoro::Task<OperationResult> setCaptureMode(CaptureMode mode);
    QCoro::Task<void> loadInstalledApps();
    void resetInstalledApps();

    // Access and update.
    QCoro::Task<void> refreshAccess();
    QCoro::Task<void> openAuthorizationLink();
    QCoro::Task<void> openUpdatePage(std::weak_ptr<UpdateNoticeSink> notices);

    // Quit: take the tunnel down before the program ends, or record why not.
    QCoro::Task<void> prepareQuit();
    void reportPlatformQuitFailure();

private:
    friend struct testing::ControllerProbe;

    explicit AppController(ControllerServices services);
    void build();

    std::unique_ptr<ControllerParts> m_parts;
};

} // namespace brimlo
