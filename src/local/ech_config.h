#pragma once
// The runtime's most recent ECH configuration, kept in memory and handed back at initialize.

#include "common/clock.h"
#include "protocol/ech_config.h"
#include "runtime/schemas/records.h"

#include <optional>

namespace brimlo {

// readEchConfig at the clock's time: null or an expired configuration gives none; anything
// malformed raises FormatError.
std::optional<EchConfig> parseEchConfig(const Json &value, const Clock &clock = systemClock());

// The configuration to hold after a reply: unchanged when the reply carries no persistent
// object; otherwise its ech_config (none when null or expired). A malformed persistent object
// clears the configuration when the reply has a bootstrap and raises FormatError otherwise.
std::optional<EchConfig> applyPersistent(const RuntimeResponse &reply, const std::optional<EchConfig> &held,
                                         const Clock &clock = systemClock());

} // namespace brimlo
