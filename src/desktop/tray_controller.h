#pragma once
// The client's life in the notification area: the tray icon, tooltip and menu kept in step with
// the state, tray clicks turned into window and controller actions, the main window's
// show/hide/close behaviour and frame brightness, and the quit sequence.
//
// Tray updates run one at a time on a serial queue. Each request gets a sequence number; the
// tray is in sync when the last request was applied in full and nothing failed since. Menu
// actions that change the connection run only while the tray is in sync, so a stale menu never
// triggers the opposite of what it shows.

#include "common/serial_queue.h"
#include "common/single_flight.h"
#include "desktop/quit_coordinator.h"
#include "desktop/tray_host.h"
#include "desktop/window_host.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace brimlo {

class ShellChannel;

// What the root binds: the controller's operations the tray and the quit sequence call.
struct TrayActions {
    std::function<QCoro::Task<void>()> connect;
    std::function<QCoro::Task<void>()> disconnect;
    std::function<QCoro::Task<void>()> openUpdatePage;
    std::function<QCoro::Task<void>()> prepareQuit;
    std::function<void()> reportPlatformQuitFailure;
    std::function<QCoro::Task<void>(bool visible)> setForeground;
};

class TrayController final : public TrayHostListener, public WindowHostListener {
public:
    // The hosts and the channel must outlive the controller, and the controller the tasks it
    // starts (there is one per process, living until the program ends).
    TrayController(TrayHost &tray, WindowHost &window, ShellChannel &shell);
    ~TrayController() override;
    TrayController(const TrayController &) = delete;
    TrayController &operator=(const TrayController &) = delete;

    // The start-up set-up, once per process: prepares the window, colours its frame, shows the
    // tray icon with a minimal menu, listens to both and makes the close button report. A call
    // while it runs joins it; after success a call only records the brightness when none was.
    // A failure undoes what was done and propagates.
    QCoro::Task<void> bootstrap(WindowBrightness requested);
    bool isInitialized() const { return m_initialized; }
    // Whether the desktop offered a notification area at start-up. Without one the window's
    // close button quits through the quit sequence, as nothing could bring a hidden window back.
    bool hasTray() const { return m_hasTray; }

    // The root's binding: called at once and on every change of the selected state.
    void bind(TrayActions actions, TraySnapshot snapshot);
    // Requests that the tray show snapshot; dropped before initialization, and when it is the
    // snapshot already requested unless force is given or the last application failed.
    void apply(const TraySnapshot &snapshot, bool force = false);
    bool isInSync() const;
    bool failed() const { return m_failed; }
    // Waits until every tray update queued so far has run.
    QCoro::Task<void> drainTray();

    QCoro::Task<void> showWindow();
    QCoro::Task<void> hideWindow();
    // Tells the controller about a change of the window's visibility, once per change.
    void reportVisibility(bool visible);
    // The brightness of the theme in use; the frame follows it once initialized.
    void setBrightness(WindowBrightness brightness);
    std::optional<WindowBrightness> currentBrightness() const { return m_currentBrightness; }

    QCoro::Task<void> quit();
    const QuitCoordinator &quitCoordinator() const { return m_quit; }

    // TrayHostListener
    void trayLeftPressed() override;
    void trayRightPressed() override;
    void trayMenuItemClicked(int id) override;
    void trayBecameAvailable() override;
    // WindowHostListener
    void windowCloseRequested() override;
    void windowFocused() override;
    void windowMinimized() override;
    void windowRestored() override;

    // The right-click path as one task, for callers that need to know when it ended.
    QCoro::Task<void> openContextMenu();
    QCoro::Task<void> handleMenuClick(int id);

private:
    QCoro::Task<void> runBootstrap();
    void undoBootstrap();
    QCoro::Task<void> applyFrameBrightness(WindowBrightness brightness);
    QCoro::Task<void> setBrightnessQueued(WindowBrightness brightness);
    QCoro::Task<void> submitApply(TraySnapshot snapshot, qint64 sequence);
    QCoro::Task<void> applyOnQueue(TraySnapshot snapshot, qint64 sequence);
    QCoro::Task<void> installMenu(QList<TrayMenuItem> items);
    QCoro::Task<void> restoreInitialTray();
    QCoro::Task<void> runToggle(bool connect);
    QCoro::Task<void> showUpdatePage();
    QCoro::Task<void> quitQuietly();
    QCoro::Task<void> destroyTrayThenWindow();
    QCoro::Task<void> recoverFromFailedDestroy();
    QCoro::Task<void> teardown();

    TrayHost &m_tray;
    WindowHost &m_window;
    ShellChannel &m_shell;
    TrayActions m_actions;
    bool m_initialized = false;
    bool m_hasTray = false;
    SingleFlight<void> m_bootstrap;

    // Tray state.
    SerialQueue m_trayQueue;
    std::optional<TraySnapshot> m_desired;
    std::optional<TraySnapshot> m_applied;
    qint64 m_requestSequence = 0;
    qint64 m_appliedSequence = 0;
    bool m_failed = false;
    QString m_iconState;
    QList<TrayMenuItem> m_menu;
    int m_nextMenuId = 1;

    // Window state.
    bool m_windowVisible = false;
    std::optional<WindowBrightness> m_initialBrightness;
    std::optional<WindowBrightness> m_currentBrightness;
    SerialQueue m_brightnessQueue;

    QuitCoordinator m_quit;
};

} // namespace brimlo
