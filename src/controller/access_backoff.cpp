/*
 * Computes the wait before the next access check: a retry-after of 3 with two failed attempts
 * gives 3, then 6, then 12 seconds.
 */
#include "controller/access_backoff.h"

#include <algorithm>

namespace brimlo {

int accessRetryDelaySeconds(int retryAfterSeconds, int failedAttempts) {
    int delay = std::clamp(retryAfterSeconds, 1, 30);
    for (int i = 0; i < failedAttempts && delay < 30; ++i)
        delay = delay < 16 ? delay * 2 : 30;
    return delay;
}

} // namespace brimlo
