#pragma once
// The runtime's most recent ECH configuration, kept in memory and handed back at initialize.

#include "common/clock.h"
#include "runtime/schemas/records.h"

#include <optional>

namespace brimlo {

// The ECH provider's public name that the runtime queries; the only accepted query_name.
inline constexpr char echQueryName[] = "cloudflare-ech.com";
inline constexpr qint64 echMaxLifetimeMs = 604800000; // 7 days

struct EchConfig {
    QString configList; // unpadded base64url of the ECHConfigList
    qint64 expiresAt = 0; // milliseconds since the epoch, UTC

    bool operator==(const EchConfig &) const = default;
};

// {query_name, config_list, expires_at}: null or an expired configuration gives none;
// anything malformed raises FormatError.
std::optional<EchConfig> parseEchConfig(const Json &value, const Clock &clock = systemClock());

Json echConfigToJson(const EchConfig &config);

// The configuration to hold after a reply: unchanged when the reply carries no persistent
// object; otherwise its ech_config (none when null or expired). A malformed persistent object
// clears the configuration when the reply has a bootstrap and raises FormatError otherwise.
std::optional<EchConfig> applyPersistent(const RuntimeResponse &reply, const std::optional<EchConfig> &held,
                                         const Clock &clock = systemClock());

} // namespace brimlo
