#pragma once
// What the client and brimlo-runtime must agree on beyond the JSON lines themselves: the local
// proxy ports, the control connection's handshake and window, the launcher's exit code for a
// declined or impossible prompt, and the names of capture modes and tunnel states. Both programs read them
// from here, so neither can drift from the other. No Qt: the data plane uses it too.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace brimlo::contract {

// The local proxies' ports when the profile names none; the LAN dialog shows the same.
inline constexpr std::uint16_t defaultSocksPort = 8501;
inline constexpr std::uint16_t defaultHttpPort = 8502;

// The client answers the runtime's token with this line before any request is sent.
inline constexpr std::string_view handshakeAcknowledgement = "OK\n";
// From launch: the user's answer to the consent prompt and the runtime's connection back.
inline constexpr std::chrono::seconds controlConnectionWindow{45};

// The launcher's exit code when the user declined the prompt (ERROR_CANCELLED). POSIX keeps only
// the low eight bits of an exit status, so there the client sees 1223 & 0xFF.
inline constexpr int elevationDeclinedExitCode = 1223;
inline constexpr int observedElevationDeclinedExitCode(bool windowsExitStatus) {
    return windowsExitStatus ? elevationDeclinedExitCode : (elevationDeclinedExitCode & 0xFF);
}
// The launcher's exit code when it has no way to ask (no pkexec, no authentication agent, a
// runtime file that may not run elevated): not the user's answer, so not theirs to retry.
inline constexpr int elevationUnavailableExitCode = 3;
// On Linux the launcher becomes pkexec, whose own exit codes then reach the client: the user
// dismissed the dialog (126), or pkexec could not ask or was refused (127: no agent, no action).
inline constexpr int pkexecDismissedExitCode = 126;
inline constexpr int pkexecNotAuthorizedExitCode = 127;

// Capture modes, as setCaptureMode carries them.
inline constexpr std::string_view captureModeSystemProxy = "system_proxy";
inline constexpr std::string_view captureModeTun = "tun";

// The runtime's tunnel states, as its connection reports carry them.
inline constexpr std::string_view tunnelStateStopped = "stopped";
inline constexpr std::string_view tunnelStateStarting = "starting";
inline constexpr std::string_view tunnelStateRunning = "running";
inline constexpr std::string_view tunnelStateStopping = "stopping";

inline constexpr bool isCaptureModeName(std::string_view name) {
    return name == captureModeSystemProxy || name == captureModeTun;
}

} // namespace brimlo::contract
