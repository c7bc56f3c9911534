#pragma once
// How long to wait before asking again whether the device has been authorized.

#include <QtGlobal>

namespace brimlo {

inline constexpr int maxAccessRetryCount = 6;

// retryAfterSeconds clamped to [1, 30], then doubled once per failed attempt since the last
// success; from 16 s on the next step is 30 s.
int accessRetryDelaySeconds(int retryAfterSeconds, int failedAttempts);

} // namespace brimlo
