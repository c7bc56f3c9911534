/*
 * Turns the runtime's ech_config JSON into the configuration the client holds, converting the
 * protocol layer's FormatViolation into the client's FormatError. After each reply it decides
 * whether the held configuration stays, is replaced or is cleared.
 */
#include "local/ech_config.h"

#include "common/failures.h"
#include "protocol/format_violation.h"
#include "runtime/schemas/schema_rules.h"
#include "protocol/json_text.h"

namespace brimlo {

std::optional<EchConfig> parseEchConfig(const Json &value, const Clock &clock) {
    try {
        // The clock is read once per call, as milliseconds since the epoch, so expiry is judged at
        // the moment of parsing.
        return readEchConfig(value, clock.utcNow().toMSecsSinceEpoch());
    } catch (const FormatViolation &violation) {
        throw FormatError(violation.message());
    }
}

std::optional<EchConfig> applyPersistent(const RuntimeResponse &reply, const std::optional<EchConfig> &held,
                                         const Clock &clock) {
    if (!reply.persistent)
        return held;
    try {
        const Json &persistent = *reply.persistent;
        requireFields(persistent, QStringLiteral("snapshot.persistent"), {"ech_config"});
        return parseEchConfig(persistent.at("ech_config"), clock);
    } catch (const FormatError &) {
        // Only a reply that carries a bootstrap tolerates a malformed persistent object, and then
        // the configuration is dropped rather than kept.
        if (reply.bootstrap)
            return std::nullopt;
        throw;
    }
}

} // namespace brimlo
