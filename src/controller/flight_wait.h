#pragma once
// Waiting for whatever task holds a single-flight slot, without starting one.

#include "common/single_flight.h"

namespace brimlo {

// Resumes once no task holds flight. The held task's failure belongs to its own callers and
// is not passed on. When this returns, the caller can take the slot without waiting again.
QCoro::Task<void> waitUntilIdle(SingleFlight<void> &flight);

} // namespace brimlo
