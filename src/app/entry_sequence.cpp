/*
 * Runs the client's start-up steps before the window: the television-mode probe and the tray's
 * bootstrap with the brightness the stored theme mode calls for. brightnessForThemeMode maps
 * explicit modes directly and lets system follow the platform.
 */
#include "app/entry_sequence.h"

#include "desktop/tray_controller.h"

namespace brimlo {

namespace {

QCoro::Task<bool> probeTelevisionMode() {
    // Desktops are never television-sized.
    co_return false;
}

QCoro::Task<void> applyThemeBrightness(TrayController *tray, ThemeMode mode, bool platformDark) {
    try {
        QCoro::Task<void> bootstrapping = tray->bootstrap(brightnessForThemeMode(mode, platformDark));
        co_await bootstrapping;
    } catch (...) {
        // Without the desktop set-up the window still opens; only the tray and frame colour are missing.
    }
}

} // namespace

// For example system with a dark platform gives dark, while light stays light whatever the
// platform prefers.
WindowBrightness brightnessForThemeMode(ThemeMode mode, bool platformPrefersDark) {
    switch (mode) {
    case ThemeMode::dark:
        return WindowBrightness::dark;
    case ThemeMode::light:
        return WindowBrightness::light;
    case ThemeMode::system:
        break;
    }
    return platformPrefersDark ? WindowBrightness::dark : WindowBrightness::light;
}

QCoro::Task<EntryOutcome> runEntryTasks(TrayController &tray, ThemeMode storedThemeMode, bool platformPrefersDark) {
    // Both tasks are created before either is awaited; a bootstrap failure is swallowed inside, so
    // the outcome is always returned.
    QCoro::Task<bool> television = probeTelevisionMode();
    QCoro::Task<void> brightness = applyThemeBrightness(&tray, storedThemeMode, platformPrefersDark);
    EntryOutcome outcome;
    co_await brightness;
    outcome.televisionMode = co_await television;
    co_return outcome;
}

} // namespace brimlo
