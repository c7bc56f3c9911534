#pragma once
// The reply of every command that reports the tunnel's connection.

#include "runtime/schemas/records.h"

namespace brimlo {

// Validates a reply: either {"connection": {...}, "traffic_history"?, "bootstrap"?,
// "preferences"?, "persistent"?} or a flat status object. A reply without metrics keeps
// previousStatus's sampledAt. Raises SchemaError on the first defect.
RuntimeResponse parseRuntimeResponse(const Json &value, const ConnectionStatus &previousStatus);
// The same, taking the bootstrap and persistent objects over instead of copying them.
RuntimeResponse parseRuntimeResponse(Json &&value, const ConnectionStatus &previousStatus);

} // namespace brimlo
