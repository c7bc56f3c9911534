#include "app/entry_sequence.h"

#include "common/completion.h"

#include "controller/app_scope.h"
#include "desktop/tray_controller.h"
#include "platform/capture_mode.h"
#include "platform/platform_name.h"

namespace brimlo {

namespace {

QCoro::Task<bool> probeTelevisionMode() {
    // Desktops are never television-sized.
    co_return false;
}

// Settles done with the stored mode, or system on any failure; never throws.
QCoro::Task<void> readThemeModeOrSystem(AppScope *scope, Completion<ThemeMode> done) {
    std::optional<ThemeMode> mode;
    try {
        QCoro::Task<ThemeMode> reading = readStoredThemeMode(*scope);
        mode = co_await reading;
    } catch (...) {
    }
    done.complete(mode.value_or(ThemeMode::system));
}

QCoro::Task<void> applyThemeBrightness(Completion<ThemeMode> themeRead, TrayController *tray, bool platformDark) {
    try {
        const ThemeMode mode = co_await themeRead;
        const WindowBrightness brightness = brightnessForThemeMode(mode, platformDark);
        QCoro::Task<void> bootstrapping = tray->bootstrap(brightness);
        co_await bootstrapping;
    } catch (...) {
        // Without the desktop set-up the window still opens; only the tray and frame colour are missing.
    }
}

} // namespace

QCoro::Task<ThemeMode> readStoredThemeMode(AppScope &scope) {
    const ClientEnvironment environment = co_await scope.environmentLoader().loadClientEnvironment();
    const QString platform = currentPlatformName();
    QCoro::Task<LocalPreferences> opening = scope.settingsStore().openSettings(
        environment.dataDirectory, captureModeChangeable(platform), defaultCaptureMode(platform));
    const LocalPreferences settings = co_await opening;
    co_return settings.themeMode;
}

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

QCoro::Task<EntryOutcome> runEntryTasks(AppScope &scope, TrayController &tray, bool platformPrefersDark) {
    QCoro::Task<bool> television = probeTelevisionMode();
    Completion<ThemeMode> themeRead;
    QCoro::Task<void> reading = readThemeModeOrSystem(&scope, themeRead);
    QCoro::Task<void> brightness = applyThemeBrightness(themeRead, &tray, platformPrefersDark);
    EntryOutcome outcome;
    outcome.themeMode = co_await themeRead;
    co_await brightness;
    outcome.televisionMode = co_await television;
    co_return outcome;
}

} // namespace brimlo
