/*
 * Decodes a bootstrap in a fixed order. The update level comes first because parseAccessState uses
 * it to decide whether a runtime section must or must not appear.
 */
#include "runtime/schemas/bootstrap_schema.h"

#include "runtime/schemas/access_state_schema.h"
#include "runtime/schemas/client_release_schema.h"
#include "runtime/schemas/runtime_configuration_schema.h"
#include "protocol/json_text.h"

namespace brimlo {

Bootstrap parseBootstrap(const Json &bootstrap, const InstalledClient &client) {
    Bootstrap decoded;
    decoded.update = parseUpdateInfo(bootstrap, client.version, client.platform);
    decoded.access = parseAccessState(bootstrap, decoded.update.level);
    decoded.configuration = parseRuntimeConfiguration(bootstrap);
    return decoded;
}

} // namespace brimlo
