/*
 * Holds one table of method and wire-name pairs and scans it linearly in both directions.
 * methodName serves senders and methodFromName serves dispatchers.
 */
#include "protocol/runtime_method.h"

#include <array>
#include <utility>

namespace brimlo {

namespace {

// disconnect has its own row, so its name maps back to RuntimeMethod::disconnect and not to stop.
constexpr std::array<std::pair<RuntimeMethod, std::string_view>, 11> methodNames{{
    {RuntimeMethod::initialize, "initialize"},
    {RuntimeMethod::status, "status"},
    {RuntimeMethod::connectionStatus, "connectionStatus"},
    {RuntimeMethod::sync, "sync"},
    {RuntimeMethod::refreshAccess, "refreshAccess"},
    {RuntimeMethod::connect, "connect"},
    {RuntimeMethod::stop, "stop"},
    {RuntimeMethod::disconnect, "disconnect"},
    {RuntimeMethod::setPreferences, "setPreferences"},
    {RuntimeMethod::setCaptureMode, "setCaptureMode"},
    {RuntimeMethod::listInstalledApps, "listInstalledApps"},
}};

} // namespace

std::string_view methodName(RuntimeMethod method) {
    for (const auto &[value, name] : methodNames) {
        if (value == method)
            return name;
    }
    // An unlisted value gives an empty view, and methodText then gives an empty QLatin1String.
    return {};
}

std::optional<RuntimeMethod> methodFromName(std::string_view name) {
    for (const auto &[value, text] : methodNames) {
        if (text == name)
            return value;
    }
    // The match is exact and case-sensitive, so "Status" is not a method.
    return std::nullopt;
}

} // namespace brimlo
