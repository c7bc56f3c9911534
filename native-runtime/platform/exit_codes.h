#pragma once
// Exit codes of brimlo-runtime. The client reads 1223 from the launcher as "the user declined
// elevation" and 3 as "no way to ask" (on Linux also pkexec's own 126 and 127, since the launcher
// becomes pkexec); every other non-zero code is reported to it as a failed start.

#include "protocol/runtime_contract.h"

namespace brimlo::runtime_service::exit_codes {

inline constexpr int kOk = 0;
inline constexpr int kUsage = 2;                    // bad command line or service profile
inline constexpr int kElevationUnavailable = contract::elevationUnavailableExitCode; // or the service did not start
inline constexpr int kControlConnectionFailed = 4;  // the client's loopback port did not accept us in time
inline constexpr int kHandshakeRefused = 5;         // the client did not acknowledge the token
inline constexpr int kServiceCrashed = 6;
inline constexpr int kControlListenerForeign = 7;   // the port's listener is not the launching client's
inline constexpr int kElevationDeclined = contract::elevationDeclinedExitCode;

} // namespace brimlo::runtime_service::exit_codes
