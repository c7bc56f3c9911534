#pragma once
// What main prepares before the first frame: the stored theme mode, the window brightness it
// gives, and the desktop set-up (window, frame, tray) that needs that brightness.

#include "desktop/window_host.h"
#include "local/local_preferences.h"

#include <QCoroTask>

namespace brimlo {

class AppScope;
class TrayController;

struct EntryOutcome {
    bool televisionMode = false;
    ThemeMode themeMode = ThemeMode::system;
};

// The theme mode in settings.json; system when the environment or the file cannot be read.
QCoro::Task<ThemeMode> readStoredThemeMode(AppScope &scope);

// dark and light as they are; system follows the platform.
WindowBrightness brightnessForThemeMode(ThemeMode mode, bool platformPrefersDark);

// Starts the television probe, the theme read and, chained after it, the desktop set-up with
// the brightness of that theme; then awaits them in that order. Failures of the set-up are
// dropped: the client then runs without tray or frame colour.
QCoro::Task<EntryOutcome> runEntryTasks(AppScope &scope, TrayController &tray, bool platformPrefersDark);

} // namespace brimlo
