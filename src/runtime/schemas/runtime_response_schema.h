#pragma once
// The reply of every command that reports the tunnel's connection.

#include "runtime/schemas/bootstrap_schema.h"
#include "runtime/schemas/records.h"

namespace brimlo {

// Validates a reply: either {"connection": {...}, "traffic_history"?, "bootstrap"?,
// "preferences"?, "persistent"?} or a flat status object. A reply without metrics keeps
// previousStatus's sampledAt; a bootstrap is decoded for client (parseBootstrap). Raises
// SchemaError on the first defect, or what parseBootstrap raises.
RuntimeResponse parseRuntimeResponse(const Json &value, const ConnectionStatus &previousStatus,
                                     const InstalledClient &client = {});
// The same, taking the persistent object over instead of copying it.
RuntimeResponse parseRuntimeResponse(Json &&value, const ConnectionStatus &previousStatus,
                                     const InstalledClient &client = {});

} // namespace brimlo
