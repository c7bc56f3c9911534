/*
 * Couples the tray, the main window and the shell channel. bootstrap prepares the window and its
 * frame brightness, seeds the tray with a disconnected icon and minimal menu, then subscribes to
 * both hosts and makes the window's close button a request. Later snapshots pass through apply,
 * which numbers each request and runs it on a serial tray queue. isInSync compares the applied
 * snapshot and sequence with the desired ones and gates menu actions, so a click never acts on a
 * stale menu. Closing hides the window when there is a tray and quits otherwise, through the
 * QuitCoordinator built from the teardown, show, destroy and recover methods here.
 */
#include "desktop/tray_controller.h"

#include "platform/shell_channel.h"

#include <algorithm>

namespace brimlo {

namespace {

// Starts a task whose outcome nobody waits for; its failure has been handled inside or is dropped.
void detach(QCoro::Task<void> task) {
    // Wraps the task in a coroutine that awaits it and drops any exception, so no failure escapes
    // a fire-and-forget call.
    [](QCoro::Task<void> running) -> QCoro::Task<void> {
        try {
            co_await running;
        } catch (...) {
        }
    }(std::move(task));
}

// How many times a right press waits for the tray queue before giving up on showing the menu.
constexpr int rightClickDrains = 4;

} // namespace

TrayController::TrayController(TrayHost &tray, WindowHost &window, ShellChannel &shell)
    : m_tray(tray), m_window(window), m_shell(shell),
      m_quit(QuitSteps{[this] { return teardown(); }, [this] { return showWindow(); },
                       [this] { return destroyTrayThenWindow(); }, [this] { return recoverFromFailedDestroy(); }}) {}

// Unhooks both hosts so no notification reaches a destroyed controller.
TrayController::~TrayController() {
    m_tray.setListener(nullptr);
    m_window.setListener(nullptr);
}

// ---- start-up ------------------------------------------------------------------------------

QCoro::Task<void> TrayController::bootstrap(WindowBrightness requested) {
    // Only the first requested brightness is kept, so a retried bootstrap does not change it.
    if (!m_initialBrightness)
        m_initialBrightness = requested;
    if (m_initialized)
        co_return;
    // Calls made while a bootstrap is running join that same run.
    QCoro::Task<void> running = m_bootstrap.run([this] { return runBootstrap(); });
    co_await running;
}

QCoro::Task<void> TrayController::runBootstrap() {
    try {
        const WindowOptions options;
        QCoro::Task<void> preparing = m_window.prepare(options);
        co_await preparing;
        // A brightness set through setBrightness before start-up wins over the requested one; with
        // neither, light is used.
        const WindowBrightness brightness = m_currentBrightness.value_or(m_initialBrightness.value_or(WindowBrightness::light));
        co_await applyFrameBrightness(brightness);
        m_currentBrightness = brightness;
        m_hasTray = m_tray.isAvailable();
        if (m_hasTray) {
            QCoro::Task<void> settingTray = restoreInitialTray();
            co_await settingTray;
        }
        // Listeners and prevent-close are installed only after the tray is seeded, so no press or
        // close arrives during a half-built start.
        m_window.setListener(this);
        m_tray.setListener(this);
        co_await m_window.setPreventClose(true);
        m_initialized = true;
    } catch (...) {
        // Any failure rolls back the listeners, prevent-close and the tray, so a later bootstrap
        // starts from scratch.
        undoBootstrap();
        throw;
    }
}

void TrayController::undoBootstrap() {
    detach(m_window.setPreventClose(false));
    m_window.setListener(nullptr);
    m_tray.setListener(nullptr);
    if (m_hasTray)
        detach(m_tray.destroy());
    m_hasTray = false;
    m_iconState.clear();
    m_menu.clear();
}

// ---- tray updates ----------------------------------------------------------------------------

void TrayController::bind(TrayActions actions, TraySnapshot snapshot) {
    m_actions = std::move(actions);
    apply(snapshot);
}

void TrayController::apply(const TraySnapshot &snapshot, bool force) {
    // Snapshots before start-up are dropped and not remembered in m_desired.
    if (!m_initialized)
        return;
    if (!m_hasTray) {
        m_desired = snapshot; // shown if a notification area comes up later
        return;
    }
    // An unchanged snapshot is skipped unless forced or the last request failed.
    if (!force && !m_failed && m_desired == snapshot)
        return;
    m_desired = snapshot;
    // The sequence lets a finished apply tell whether it is still the latest; only the latest
    // request's outcome sets or clears m_failed.
    const qint64 sequence = ++m_requestSequence;
    m_failed = false;
    submitApply(snapshot, sequence);
}

QCoro::Task<void> TrayController::submitApply(TraySnapshot snapshot, qint64 sequence) {
    try {
        auto action = [this, snapshot, sequence] { return applyOnQueue(snapshot, sequence); };
        QCoro::Task<void> applying = m_trayQueue.run(std::move(action));
        co_await applying;
    } catch (...) {
        if (sequence == m_requestSequence)
            m_failed = true;
    }
}

QCoro::Task<void> TrayController::applyOnQueue(TraySnapshot snapshot, qint64 sequence) {
    const QString icon = trayIconState(snapshot.phase);
    // The icon is reloaded only when the phase maps to a different icon state; m_iconState changes
    // only after setIcon succeeds, so a failed load is retried next time.
    if (icon != m_iconState) {
        const QString iconFile = trayIconFile(icon);
        QCoro::Task<void> settingIcon = m_tray.setIcon(iconFile);
        co_await settingIcon;
        m_iconState = icon;
    }
    const QString tooltip = trayTooltip(snapshot);
    QCoro::Task<void> settingTooltip = m_tray.setToolTip(tooltip);
    co_await settingTooltip;
    QCoro::Task<void> settingMenu = installMenu(trayMenu(snapshot));
    co_await settingMenu;
    // Written even for an outdated request; isInSync stays false until the newest one lands
    // because the sequences differ.
    m_applied = snapshot;
    m_appliedSequence = sequence;
    if (sequence == m_requestSequence)
        m_failed = false;
}

QCoro::Task<void> TrayController::installMenu(QList<TrayMenuItem> items) {
    // Fresh ids for every menu: a click on an item of an older menu finds nothing.
    for (TrayMenuItem &item : items)
        item.id = m_nextMenuId++;
    QCoro::Task<void> setting = m_tray.setContextMenu(items);
    co_await setting;
    // Replaced only after the host accepted the items, so clicks are looked up in the menu
    // actually shown.
    m_menu = items;
}

bool TrayController::isInSync() const {
    // E.g. with requests 7 and 8 queued, after 7 applies m_appliedSequence is 7 and
    // m_requestSequence is 8, so it reads out of sync until 8 finishes.
    return !m_failed && m_applied == m_desired && m_appliedSequence == m_requestSequence;
}

QCoro::Task<void> TrayController::drainTray() { return m_trayQueue.drain(); }

QCoro::Task<void> TrayController::restoreInitialTray() {
    // Shows the disconnected icon, start-up tooltip and minimal menu without setting m_applied, so
    // isInSync stays false until a real snapshot is applied.
    const QString icon = trayIconState(ConnectionPhase::disconnected);
    const QString iconFile = trayIconFile(icon);
    QCoro::Task<void> settingIcon = m_tray.setIcon(iconFile);
    co_await settingIcon;
    m_iconState = icon;
    const QString tooltip = initialTrayTooltip();
    QCoro::Task<void> settingTooltip = m_tray.setToolTip(tooltip);
    co_await settingTooltip;
    QCoro::Task<void> settingMenu = installMenu(minimalTrayMenu());
    co_await settingMenu;
}

// ---- tray notifications ----------------------------------------------------------------------

void TrayController::trayLeftPressed() { detach(showWindow()); }

void TrayController::trayRightPressed() { detach(openContextMenu()); }

void TrayController::trayMenuItemClicked(int id) { detach(handleMenuClick(id)); }

void TrayController::trayBecameAvailable() {
    // Ignored before start-up, when a tray is already in use, during a quit, or if the area is
    // gone again by now.
    if (!m_initialized || m_hasTray || m_quit.isUnderWay() || !m_tray.isAvailable())
        return;
    // From now on closing the window hides it to the tray, as when the tray was there at start.
    m_hasTray = true;
    // Seeding runs on the tray queue, ahead of the forced apply of the last desired snapshot
    // queued right after it.
    detach(m_trayQueue.run([this] { return restoreInitialTray(); }));
    if (m_desired)
        apply(*m_desired, true);
}

QCoro::Task<void> TrayController::openContextMenu() {
    // A press after a failed apply retries it, then waits up to rightClickDrains queue drains; the
    // menu pops up only once the tray matches the desired state.
    if (m_failed && m_desired)
        apply(*m_desired, true);
    for (int wait = 0; wait < rightClickDrains && !isInSync(); ++wait)
        co_await m_trayQueue.drain();
    if (isInSync())
        co_await m_tray.popUpContextMenu();
}

QCoro::Task<void> TrayController::handleMenuClick(int id) {
    const auto found = std::find_if(m_menu.cbegin(), m_menu.cend(), [id](const TrayMenuItem &item) { return item.id == id; });
    // Ids from a replaced menu are no longer in m_menu, so such a click does nothing, as do
    // unknown keys.
    if (found == m_menu.cend())
        co_return;
    const QString key = found->key;
    try {
        if (key == QLatin1String("show"))
            co_await showWindow();
        else if (key == QLatin1String("show-update"))
            co_await showUpdatePage();
        else if (key == QLatin1String("quit"))
            co_await quit();
        else if (key == QLatin1String("connect"))
            co_await runToggle(true);
        else if (key == QLatin1String("disconnect"))
            co_await runToggle(false);
    } catch (...) {
        // A click never fails; whatever went wrong is shown by the window or the controller.
    }
}

QCoro::Task<void> TrayController::showUpdatePage() {
    // Refuses silently while the menu may show a stale state; runToggle does the same.
    if (!isInSync())
        co_return;
    co_await showWindow();
    if (m_actions.openUpdatePage)
        co_await m_actions.openUpdatePage();
}

QCoro::Task<void> TrayController::runToggle(bool connect) {
    if (!isInSync())
        co_return;
    const auto &action = connect ? m_actions.connect : m_actions.disconnect;
    if (!action)
        co_return;
    try {
        co_await action();
    } catch (...) {
        // The controller shows the failure as the visible issue; bring the window forward to read it.
        detach(showWindow());
    }
}

// ---- window ----------------------------------------------------------------------------------

QCoro::Task<void> TrayController::showWindow() {
    if (m_window.isMinimized())
        co_await m_window.restore();
    co_await m_window.show();
    co_await m_window.focus();
    reportVisibility(true);
}

QCoro::Task<void> TrayController::hideWindow() {
    co_await m_window.hide();
    reportVisibility(false);
}

void TrayController::reportVisibility(bool visible) {
    // Forwards only changes, and only once an action is bound; without one m_windowVisible stays
    // untouched.
    if (!m_actions.setForeground || visible == m_windowVisible)
        return;
    m_windowVisible = visible;
    detach(m_actions.setForeground(visible));
}

void TrayController::windowCloseRequested() {
    // While a quit is under way the close is ignored and the window stays open.
    if (m_quit.isUnderWay())
        return;
    if (m_hasTray)
        detach(hideWindow());
    else
        detach(quit());
}

void TrayController::windowFocused() {
    reportVisibility(true);
    // Focusing the window is another chance to retry a failed tray update.
    if (m_failed && m_desired)
        apply(*m_desired, true);
}

void TrayController::windowMinimized() { reportVisibility(false); }

void TrayController::windowRestored() { reportVisibility(true); }

// ---- frame brightness ------------------------------------------------------------------------

QCoro::Task<void> TrayController::applyFrameBrightness(WindowBrightness brightness) {
    const bool dark = brightness == WindowBrightness::dark;
    QCoro::Task<bool> asking = hostSetWindowBrightness(m_shell, dark);
    const bool applied = co_await asking;
    // The request through the shell channel is tried first; the window host's palette and X11 hint
    // are used only when it was not applied.
    if (!applied)
        co_await m_window.setFrameBrightness(brightness);
}

void TrayController::setBrightness(WindowBrightness brightness) {
    // Before start-up only the value is stored for runBootstrap; afterwards changes run one after
    // another on the brightness queue.
    if (m_currentBrightness == brightness)
        return;
    m_currentBrightness = brightness;
    if (m_initialized)
        detach(setBrightnessQueued(brightness));
}

QCoro::Task<void> TrayController::setBrightnessQueued(WindowBrightness brightness) {
    auto action = [this, brightness] { return applyFrameBrightness(brightness); };
    QCoro::Task<void> applying = m_brightnessQueue.run(std::move(action));
    co_await applying;
}

// ---- quit ------------------------------------------------------------------------------------

QCoro::Task<void> TrayController::quit() { return m_quit.quit(); }

QCoro::Task<void> TrayController::teardown() {
    // Without a bound controller there is no tunnel this client could have started.
    if (m_actions.prepareQuit)
        co_await m_actions.prepareQuit();
}

QCoro::Task<void> TrayController::destroyTrayThenWindow() {
    if (m_hasTray)
        co_await m_tray.destroy();
    co_await m_window.destroy();
}

QCoro::Task<void> TrayController::recoverFromFailedDestroy() {
    // Forgets what the tray shows, so the rebuild sets the icon, tooltip and menu again even for
    // an unchanged snapshot.
    m_applied.reset();
    m_appliedSequence = 0;
    m_iconState.clear();
    if (m_hasTray) {
        if (m_desired)
            apply(*m_desired, true);
        else
            detach(m_trayQueue.run([this] { return restoreInitialTray(); }));
        // Waits for the tray rebuild before the window comes back and the failure is reported.
        co_await m_trayQueue.drain();
    }
    try {
        // A failure to show the window does not stop the failure report below.
        co_await showWindow();
    } catch (...) {
    }
    if (m_actions.reportPlatformQuitFailure)
        m_actions.reportPlatformQuitFailure();
}

} // namespace brimlo
