#pragma once
// Timings of the runtime process supervisor.

#include "protocol/runtime_contract.h"

#include <QtGlobal>

namespace brimlo {

// How long a retiring runtime may take to exit on its own after a stop or at shutdown.
inline constexpr qint64 stopRetireGraceMs = 5'000;
// How long a runtime may take to exit after it was told to end at once.
inline constexpr qint64 forcedExitWaitMs = 2'000;
// How long the user has to answer the consent prompt, and the service to connect back.
inline constexpr qint64 controlConnectionDeadlineMs =
    std::chrono::milliseconds(contract::controlConnectionWindow).count();
// How long a connected peer has to prove itself with the token.
inline constexpr qint64 handshakeTimeoutMs = 5'000;
// The launcher's exit code when the user declined the consent prompt (ERROR_CANCELLED). POSIX
// keeps only the low eight bits of an exit status, so there the same exit arrives as 199.
#ifdef Q_OS_WIN
inline constexpr int consentDeclinedExitCode = contract::observedElevationDeclinedExitCode(true);
#else
inline constexpr int consentDeclinedExitCode = contract::observedElevationDeclinedExitCode(false);
#endif

} // namespace brimlo
