#pragma once
// The bootstrap's own members and its access section.

#include "runtime/schemas/records.h"

namespace brimlo {

// The access state before any bootstrap: {unknown, "", 5}.
AccessState initialAccessState();

// Checks the bootstrap (schema version 2, closed members), the access section and whether a
// runtime section may be present given the update level. An unsafe authorization link raises
// AuthorizationUrlError; every other defect SchemaError.
AccessState parseAccessState(const Json &bootstrap, ClientUpdateLevel updateLevel);

} // namespace brimlo
