#pragma once
// What main prepares beside the first frame: the window brightness that the stored theme mode
// gives, and the desktop set-up (window, frame, tray) that needs that brightness.

#include "desktop/window_host.h"
#include "local/local_preferences.h"

#include <QCoroTask>

namespace brimlo {

class TrayController;

struct EntryOutcome {
    bool televisionMode = false;
};

// dark and light as they are; system follows the platform.
WindowBrightness brightnessForThemeMode(ThemeMode mode, bool platformPrefersDark);

// Starts the television probe and the desktop set-up with the brightness of `storedThemeMode`
// (main has read it once already, for the first frame); then awaits both. Failures of the set-up
// are dropped: the client then runs without tray or frame colour.
QCoro::Task<EntryOutcome> runEntryTasks(TrayController &tray, ThemeMode storedThemeMode, bool platformPrefersDark);

} // namespace brimlo
