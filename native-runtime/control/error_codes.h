#pragma once
// Codes and stages of refused commands. The client files a code under a category by substring
// ("connect"/"route"/"sync" -> network, "runtime"/"tun"/"capture" -> environment,
// "access"/"authorization"/"invalid" -> service), so each code below carries the word that puts
// it where a user would look for the cause.

namespace brimlo::runtime_service::error_codes {

inline constexpr char kNotInitialized[] = "runtime_not_initialized";      // environment
inline constexpr char kInternal[] = "runtime_internal_failure";          // environment
inline constexpr char kInvalidRequest[] = "invalid_request";             // service
inline constexpr char kInvalidMethod[] = "invalid_method";               // service
inline constexpr char kInvalidParams[] = "invalid_params";               // service
inline constexpr char kInvalidPreferences[] = "invalid_preferences";     // service
inline constexpr char kInvalidCaptureMode[] = "invalid_capture_mode";    // environment (capture)
inline constexpr char kCaptureModeBusy[] = "capture_mode_busy";          // environment
inline constexpr char kTunPermissionDenied[] = "tun_permission_denied";  // environment
inline constexpr char kAuthorizationRequired[] = "authorization_required"; // service
inline constexpr char kAuthorizationPageUnavailable[] = "authorization_page_unavailable"; // service
inline constexpr char kUpdateRequired[] = "access_denied_update_required"; // service
inline constexpr char kRouteHostUnknown[] = "route_host_unknown";        // network
inline constexpr char kRouteHostOffline[] = "route_host_offline";        // network
inline constexpr char kRouteEntryUnknown[] = "route_entry_node_unknown"; // network
inline constexpr char kEntryUnreachable[] = "connect_entry_unreachable"; // network
inline constexpr char kConnectCancelled[] = "connect_cancelled";         // network
inline constexpr char kLocalProxyPortInUse[] = "local_proxy_port_in_use";        // environment
inline constexpr char kLanProxyUnavailable[] = "lan_sharing_proxy_unavailable"; // environment
inline constexpr char kSystemProxyUnsupported[] = "system_proxy_desktop_unsupported"; // environment
inline constexpr char kSystemProxyChangeFailed[] = "system_proxy_change_failed";      // environment
inline constexpr char kResponseTooLarge[] = "invalid_response_size";     // service

} // namespace brimlo::runtime_service::error_codes

namespace brimlo::runtime_service::error_stages {

inline constexpr char kDispatch[] = "dispatch";
inline constexpr char kInitialize[] = "initialize";
inline constexpr char kConnect[] = "connect";
inline constexpr char kPreferences[] = "preferences";
inline constexpr char kCaptureMode[] = "capture_mode";
inline constexpr char kAccess[] = "access";
inline constexpr char kLocalProxy[] = "local_proxy";
inline constexpr char kSystemProxy[] = "system_proxy";

} // namespace brimlo::runtime_service::error_stages
