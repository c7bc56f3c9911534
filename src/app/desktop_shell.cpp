/*
 * Connects the desktop shell's tray to the app controller. bindController watches the controller
 * store's tray selection and, on every change, rebinds the tray with a fresh snapshot and an
 * action set. Each action reaches the controller through a weak pointer, so neither the tray nor
 * its actions keep the controller alive, and an action after the controller is gone does nothing.
 * showWindow brings the window forward and swallows its errors.
 */
#include "app/desktop_shell.h"

#include "look/palette.h"

namespace brimlo {

namespace {

QCoro::Task<void> withController(std::weak_ptr<AppController> weak,
                                 std::function<QCoro::Task<void>(AppController &)> operation) {
    // The controller keeps itself alive while an operation runs; a gone controller has nothing to do.
    const std::shared_ptr<AppController> controller = weak.lock();
    // A controller that is already gone gives a task that finishes at once without running the
    // operation.
    if (!controller)
        co_return;
    QCoro::Task<void> running = operation(*controller);
    co_await running;
}

} // namespace

TraySnapshot traySnapshotOf(const TraySelection &selection) {
    TraySnapshot snapshot;
    snapshot.canToggle = selection.canToggleConnection;
    snapshot.phase = selection.phase;
    // For example a disconnected phase shows "-" even if a host name is still set; every other
    // phase shows the host name.
    snapshot.nodeLabel = selection.phase == ConnectionPhase::disconnected ? QStringLiteral("-") : selection.hostName;
    snapshot.updateLevel = selection.updateLevel;
    snapshot.latestVersion = selection.latestVersion;
    return snapshot;
}

// m_trayHost and m_windowHost are declared before m_tray, so both exist when the tray controller
// is built from them.
DesktopShell::DesktopShell(ShellChannel &shell, QObject *parent)
    : QObject(parent), m_tray(m_trayHost, m_windowHost, shell) {
    // Where the shell host cannot colour the frame, what Qt draws follows the look.
    m_windowHost.setFramePalette([](WindowBrightness brightness) {
        return applicationPalette(Palette::forBrightness(brightness == WindowBrightness::dark));
    });
}

DesktopShell::~DesktopShell() = default;

void DesktopShell::bindController(const std::shared_ptr<AppController> &controller,
                                  std::weak_ptr<UpdateNoticeSink> notices) {
    std::weak_ptr<AppController> weak = controller;
    m_selection = std::make_unique<Selection<TraySelection>>(
        controller->store(), &selectTray,
        [this, weak, notices](const TraySelection &selection) {
            // Each change rebuilds the actions as well as the snapshot, both handed to the tray
            // together.
            m_tray.bind(actionsFor(weak, notices), traySnapshotOf(selection));
        },
        true);
}

TrayActions DesktopShell::actionsFor(std::weak_ptr<AppController> controller, std::weak_ptr<UpdateNoticeSink> notices) {
    TrayActions actions;
    actions.connect = [controller] {
        return withController(controller, [](AppController &c) { return c.changeConnection(true); });
    };
    actions.disconnect = [controller] {
        return withController(controller, [](AppController &c) { return c.changeConnection(false); });
    };
    actions.openUpdatePage = [controller, notices] {
        return withController(controller, [notices](AppController &c) { return c.openUpdatePage(notices); });
    };
    actions.prepareQuit = [controller] {
        return withController(controller, [](AppController &c) { return c.prepareQuit(); });
    };
    actions.reportPlatformQuitFailure = [controller] {
        // Unlike the other actions this runs synchronously and returns nothing.
        if (const auto live = controller.lock())
            live->reportPlatformQuitFailure();
    };
    actions.setForeground = [controller](bool visible) {
        return withController(controller, [visible](AppController &c) { return c.setForeground(visible); });
    };
    return actions;
}

void DesktopShell::showWindow() {
    // The lambda captures nothing and takes the tray as a parameter, so the pointer lives in the
    // coroutine frame instead of in a temporary lambda destroyed after this line; exceptions from
    // showing the window are dropped.
    [](TrayController *tray) -> QCoro::Task<void> {
        try {
            co_await tray->showWindow();
        } catch (...) {
        }
    }(&m_tray);
}

} // namespace brimlo

#include "moc_desktop_shell.cpp"
