/*
 * Wraps readClientPreferences so that a FormatViolation becomes a schema failure with the same
 * message. Other exceptions pass through.
 */
#include "runtime/schemas/client_preferences_schema.h"

#include "protocol/format_violation.h"
#include "runtime/schemas/schema_rules.h"
#include "protocol/json_text.h"

namespace brimlo {

ClientPreferences parseClientPreferences(const Json &object) {
    try {
        return readClientPreferences(object);
    } catch (const FormatViolation &violation) {
        failSchema(violation.message());
    }
}

} // namespace brimlo
