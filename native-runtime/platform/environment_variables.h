#pragma once
// The environment variables the runtime reads, in one place: the elevated service drops the ones
// a user could use to steer it.

namespace brimlo::runtime_service {

// A service profile file instead of the built-in default service.
inline constexpr char kProfileEnvironmentVariable[] = "BRIMLO_RUNTIME_PROFILE";
// "SOCKS_PORT,HTTP_PORT" for the local proxies on loopback; 0 lets the system choose (tests).
inline constexpr char kProxyPortsEnvironmentVariable[] = "BRIMLO_RUNTIME_PROXY_PORTS";

} // namespace brimlo::runtime_service
