#pragma once
// The enumerations that only the application state uses, with code names for views.

#include <QString>

namespace brimlo {

enum class StartupPhase { metadata, runtime, ready, failed };

// The preference operation in progress; at most one runs at a time.
enum class AppOperation { idle, savingPreferences, switchingRoute, switchingCaptureMode, applyingAndroidProxySettings };

enum class InstalledAppsLoadState { idle, loading, ready, failed };

// Enumerator names ("metadata", "switchingRoute", "loading" ...).
QString startupPhaseName(StartupPhase phase);
QString appOperationName(AppOperation operation);
QString installedAppsLoadStateName(InstalledAppsLoadState state);

} // namespace brimlo
