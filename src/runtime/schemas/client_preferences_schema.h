#pragma once
// The connection preferences as the runtime reports them and as settings.json stores them.

#include "runtime/schemas/records.h"

namespace brimlo {

// Checks the seven-member preferences object (paths under "preferences"); SchemaError otherwise.
ClientPreferences parseClientPreferences(const Json &object);

// The same seven members in their fixed order; package sets as arrays sorted by code unit,
// so equal preferences always serialise to the same bytes.
Json serializeClientPreferences(const ClientPreferences &preferences);

} // namespace brimlo
