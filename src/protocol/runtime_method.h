#pragma once
// The methods of the line protocol and their wire names.

#include <QLatin1String>

#include <optional>
#include <string_view>

namespace brimlo {

enum class RuntimeMethod {
    initialize,
    status,
    connectionStatus,
    sync,
    refreshAccess,
    connect,
    stop,
    disconnect, // older name of stop, still answered
    setPreferences,
    setCaptureMode,
    listInstalledApps,
};

// "initialize", "connectionStatus", ...
std::string_view methodName(RuntimeMethod method);
inline QLatin1String methodText(RuntimeMethod method) {
    const std::string_view name = methodName(method);
    return QLatin1String(name.data(), qsizetype(name.size()));
}
std::optional<RuntimeMethod> methodFromName(std::string_view name);

} // namespace brimlo
