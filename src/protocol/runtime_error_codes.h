#pragma once
// The codes and stages a refused command carries, each code with the category a user would
// look under for its cause. Both programs take codes and categories from this one table.

#include <QString>

#include <optional>
#include <string_view>

namespace brimlo {

enum class ClientErrorCategory { network, environment, service, unknown };

enum class RuntimeErrorCode {
    runtimeNotInitialized,
    runtimeInternalFailure,
    invalidRequest,
    invalidMethod,
    invalidParams,
    invalidPreferences,
    invalidCaptureMode,
    captureModeBusy,
    tunPermissionDenied,
    tunCaptureUnavailable,
    authorizationRequired,
    authorizationPageUnavailable,
    accessDeniedUpdateRequired,
    routeHostUnknown,
    routeHostOffline,
    routeEntryNodeUnknown,
    connectEntryUnreachable,
    connectCancelled,
    invalidResponseSize,
    localProxyPortInUse,
    lanSharingProxyUnavailable,
    systemProxyDesktopUnsupported,
    systemProxyChangeFailed,
};

enum class RuntimeErrorStage {
    dispatch,
    initialize,
    connect,
    preferences,
    captureMode,
    access,
    localProxy,
    systemProxy,
    tunDevice,   // the machine has no tun device
    tunFirewall, // the machine drops what the tun hands it
};

// "runtime_not_initialized", ...
std::string_view errorCodeName(RuntimeErrorCode code);
QString errorCodeText(RuntimeErrorCode code);
std::optional<RuntimeErrorCode> errorCodeFromName(std::string_view name);
ClientErrorCategory errorCodeCategory(RuntimeErrorCode code);

// "dispatch", "capture_mode", ...
std::string_view errorStageName(RuntimeErrorStage stage);
QString errorStageText(RuntimeErrorStage stage);

} // namespace brimlo
