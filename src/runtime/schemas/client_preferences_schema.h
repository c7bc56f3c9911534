#pragma once
// The connection preferences as the runtime reports them and as settings.json stores them;
// the codec is the protocol's, a defect is a schema error here.

#include "runtime/schemas/records.h"

namespace brimlo {

// Checks the seven-member preferences object (paths under "preferences"); SchemaError otherwise.
ClientPreferences parseClientPreferences(const Json &object);

} // namespace brimlo
