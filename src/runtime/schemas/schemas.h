#pragma once
// Everything that validates runtime replies, for callers that use several parts of it.

#include "protocol/web_url.h"
#include "runtime/schemas/access_state_schema.h"
#include "runtime/schemas/bootstrap_schema.h"
#include "runtime/schemas/client_preferences_schema.h"
#include "runtime/schemas/client_release_schema.h"
#include "runtime/schemas/enums.h"
#include "runtime/schemas/installed_application_schema.h"
#include "runtime/schemas/iso_instant.h"
#include "runtime/schemas/records.h"
#include "runtime/schemas/runtime_configuration_schema.h"
#include "runtime/schemas/runtime_response_schema.h"
#include "runtime/schemas/schema_rules.h"
#include "runtime/schemas/traffic_history.h"
#include "runtime/schemas/value_rules.h"
