/*
 * Turns each application-state enumeration value into its enumerator name, as text for views.
 */
#include "controller/app_enums.h"

namespace brimlo {

QString startupPhaseName(StartupPhase phase) {
    switch (phase) {
    case StartupPhase::metadata:
        return QStringLiteral("metadata");
    case StartupPhase::runtime:
        return QStringLiteral("runtime");
    case StartupPhase::ready:
        return QStringLiteral("ready");
    case StartupPhase::failed:
        // The last enumerator breaks out of the switch so that its name is returned after it. The
        // same return also covers any value that matches no case.
        break;
    }
    return QStringLiteral("failed");
}

QString appOperationName(AppOperation operation) {
    switch (operation) {
    case AppOperation::idle:
        return QStringLiteral("idle");
    case AppOperation::savingPreferences:
        return QStringLiteral("savingPreferences");
    case AppOperation::switchingRoute:
        return QStringLiteral("switchingRoute");
    case AppOperation::switchingCaptureMode:
        return QStringLiteral("switchingCaptureMode");
    case AppOperation::applyingAndroidProxySettings:
        // As above, the final name also serves any value that the switch does not match.
        break;
    }
    return QStringLiteral("applyingAndroidProxySettings");
}

QString installedAppsLoadStateName(InstalledAppsLoadState state) {
    switch (state) {
    case InstalledAppsLoadState::idle:
        return QStringLiteral("idle");
    case InstalledAppsLoadState::loading:
        return QStringLiteral("loading");
    case InstalledAppsLoadState::ready:
        return QStringLiteral("ready");
    case InstalledAppsLoadState::failed:
        // The final return again doubles as the result for unmatched values.
        break;
    }
    return QStringLiteral("failed");
}

} // namespace brimlo
