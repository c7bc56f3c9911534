/*
 * Maps each refusal code to its wire name and client category through one constexpr table, and
 * each stage to its wire name through another. Every lookup is a linear scan of a table. The Name
 * functions return views into the tables' literals, and the Text functions wrap those same names
 * as QString. errorCodeFromName runs the code table in reverse, from wire name to code.
 */
#include "protocol/runtime_error_codes.h"

#include <array>
#include <utility>

namespace brimlo {

namespace {

// One row ties a code to the snake_case name it travels under and to the category the client files
// it in.
struct CodeEntry {
    RuntimeErrorCode code;
    std::string_view name;
    ClientErrorCategory category;
};

using Category = ClientErrorCategory;

// The array's size must match the enumerators. If the size grows without a new row, the extra
// element is value-initialized: code runtimeNotInitialized, an empty name and category network.
// For example, "route_host_offline" maps to network and "invalid_params" to service.
constexpr std::array<CodeEntry, 23> codes{{
    {RuntimeErrorCode::runtimeNotInitialized, "runtime_not_initialized", Category::environment},
    {RuntimeErrorCode::runtimeInternalFailure, "runtime_internal_failure", Category::environment},
    {RuntimeErrorCode::invalidRequest, "invalid_request", Category::service},
    {RuntimeErrorCode::invalidMethod, "invalid_method", Category::service},
    {RuntimeErrorCode::invalidParams, "invalid_params", Category::service},
    {RuntimeErrorCode::invalidPreferences, "invalid_preferences", Category::service},
    {RuntimeErrorCode::invalidCaptureMode, "invalid_capture_mode", Category::environment},
    {RuntimeErrorCode::captureModeBusy, "capture_mode_busy", Category::environment},
    {RuntimeErrorCode::tunPermissionDenied, "tun_permission_denied", Category::environment},
    {RuntimeErrorCode::tunCaptureUnavailable, "tun_capture_unavailable", Category::environment},
    {RuntimeErrorCode::authorizationRequired, "authorization_required", Category::service},
    {RuntimeErrorCode::authorizationPageUnavailable, "authorization_page_unavailable", Category::service},
    {RuntimeErrorCode::accessDeniedUpdateRequired, "access_denied_update_required", Category::service},
    {RuntimeErrorCode::routeHostUnknown, "route_host_unknown", Category::network},
    {RuntimeErrorCode::routeHostOffline, "route_host_offline", Category::network},
    {RuntimeErrorCode::routeEntryNodeUnknown, "route_entry_node_unknown", Category::network},
    {RuntimeErrorCode::connectEntryUnreachable, "connect_entry_unreachable", Category::network},
    {RuntimeErrorCode::connectCancelled, "connect_cancelled", Category::network},
    {RuntimeErrorCode::invalidResponseSize, "invalid_response_size", Category::service},
    {RuntimeErrorCode::localProxyPortInUse, "local_proxy_port_in_use", Category::environment},
    {RuntimeErrorCode::lanSharingProxyUnavailable, "lan_sharing_proxy_unavailable", Category::environment},
    {RuntimeErrorCode::systemProxyDesktopUnsupported, "system_proxy_desktop_unsupported", Category::environment},
    {RuntimeErrorCode::systemProxyChangeFailed, "system_proxy_change_failed", Category::environment},
}};

// Stage names follow the same snake_case spelling as the codes, e.g. captureMode travels as
// "capture_mode".
constexpr std::array<std::pair<RuntimeErrorStage, std::string_view>, 10> stages{{
    {RuntimeErrorStage::dispatch, "dispatch"},
    {RuntimeErrorStage::initialize, "initialize"},
    {RuntimeErrorStage::connect, "connect"},
    {RuntimeErrorStage::preferences, "preferences"},
    {RuntimeErrorStage::captureMode, "capture_mode"},
    {RuntimeErrorStage::access, "access"},
    {RuntimeErrorStage::localProxy, "local_proxy"},
    {RuntimeErrorStage::systemProxy, "system_proxy"},
    {RuntimeErrorStage::tunDevice, "tun_device"},
    {RuntimeErrorStage::tunFirewall, "tun_firewall"},
}};

const CodeEntry &entryOf(RuntimeErrorCode code) {
    for (const CodeEntry &entry : codes) {
        if (entry.code == code)
            return entry;
    }
    // A value missing from the table reads as the first row, runtime_not_initialized in the
    // environment category.
    return codes.front(); // every enumerator has a row
}

// The names are ASCII literals, so Latin-1 decoding gives the same characters.
QString textOf(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }

} // namespace

std::string_view errorCodeName(RuntimeErrorCode code) { return entryOf(code).name; }

QString errorCodeText(RuntimeErrorCode code) { return textOf(errorCodeName(code)); }

ClientErrorCategory errorCodeCategory(RuntimeErrorCode code) { return entryOf(code).category; }

// The match is exact and case-sensitive: "Invalid_Params" or a name with a trailing space gives no
// code.
std::optional<RuntimeErrorCode> errorCodeFromName(std::string_view name) {
    for (const CodeEntry &entry : codes) {
        if (entry.name == name)
            return entry.code;
    }
    return std::nullopt;
}

std::string_view errorStageName(RuntimeErrorStage stage) {
    for (const auto &[value, name] : stages) {
        if (value == stage)
            return name;
    }
    // An unlisted stage yields an empty view, which errorStageText turns into an empty QString.
    return {};
}

QString errorStageText(RuntimeErrorStage stage) { return textOf(errorStageName(stage)); }

} // namespace brimlo
