#pragma once
// The client's time-outs and limits of the runtime link; the line limit is the protocol's.

#include "protocol/protocol_limits.h"

#include <QtGlobal>

namespace brimlo {

// How long a caller waits for the runtime's answer.
inline constexpr qint64 requestTimeoutMs = 30'000;
inline constexpr qint64 stopRequestTimeoutMs = 5'000;

// Grace given to a runtime that broke the protocol before it is terminated.
inline constexpr qint64 protocolErrorRetireGraceMs = 17'000;

// How many given-up request ids are remembered so that their late answers can be dropped.
inline constexpr int maxTimedOutIds = 256;

} // namespace brimlo
