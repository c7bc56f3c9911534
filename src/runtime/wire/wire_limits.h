#pragma once
// Bounds shared by both directions of the runtime link.

#include <QtGlobal>

namespace brimlo {

// Longest line, in bytes before its line feed, that either side may send.
inline constexpr qsizetype maxWireLineBytes = 4'194'304;

// How long a caller waits for the runtime's answer.
inline constexpr qint64 requestTimeoutMs = 30'000;
inline constexpr qint64 stopRequestTimeoutMs = 5'000;

// Grace given to a runtime that broke the protocol before it is terminated.
inline constexpr qint64 protocolErrorRetireGraceMs = 17'000;

// How many given-up request ids are remembered so that their late answers can be dropped.
inline constexpr int maxTimedOutIds = 256;

} // namespace brimlo
