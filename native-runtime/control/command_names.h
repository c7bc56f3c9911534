/*
 * Names each wire method string as a constant and lists them in kAll, which isKnown scans
 * linearly.
 */
#pragma once
// The methods this runtime answers.

#include <array>
#include <string_view>

namespace brimlo::runtime_service::methods {

inline constexpr std::string_view kInitialize = "initialize";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kConnectionStatus = "connectionStatus";
inline constexpr std::string_view kSync = "sync";
inline constexpr std::string_view kRefreshAccess = "refreshAccess";
inline constexpr std::string_view kConnect = "connect";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kDisconnect = "disconnect"; // older name of "stop"
inline constexpr std::string_view kSetPreferences = "setPreferences";
inline constexpr std::string_view kSetCaptureMode = "setCaptureMode";
inline constexpr std::string_view kListInstalledApps = "listInstalledApps";

// A name added as a constant but not listed here is not known to isKnown.
inline constexpr std::array<std::string_view, 11> kAll{
    kInitialize, kStatus, kConnectionStatus, kSync, kRefreshAccess, kConnect,
    kStop, kDisconnect, kSetPreferences, kSetCaptureMode, kListInstalledApps};

// Matches exactly and case-sensitively, so "Stop" or " stop" is not known.
inline bool isKnown(std::string_view method) {
    for (auto known : kAll) {
        if (known == method)
            return true;
    }
    return false;
}

} // namespace brimlo::runtime_service::methods
