#pragma once
// The runtime section of a bootstrap: entry nodes, landing hosts and traffic usage.

#include "runtime/schemas/records.h"

namespace brimlo {

// The empty configuration when the bootstrap has no runtime section (absent or null).
RuntimeConfiguration parseRuntimeConfiguration(const Json &bootstrap);

// Whether bootstrap.runtime.entry_nodes still holds a node whose round trip was not measured
// (`tcp_rtt_tested` not true). Wrong shapes count as nothing pending.
bool rttTestsPending(const Json &bootstrap);

} // namespace brimlo
