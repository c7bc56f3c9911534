#pragma once
// How an observed status folds into the one the client shows.

#include "runtime/schemas/records.h"

namespace brimlo {

// The incoming status, unless it is older than the current one (then the current stays).
// A change the client started is not undone by a sample: while connecting only connected
// counts, while disconnecting only disconnected.
ConnectionStatus mergeConnectionStatus(const ConnectionStatus &current, const ConnectionStatus &incoming);

// The status with a non-empty runtime error replaced by the client's own text for it.
ConnectionStatus withClientErrorText(ConnectionStatus status);

} // namespace brimlo
