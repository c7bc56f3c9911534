#pragma once
// A bootstrap decoded once, where the reply enters, against the client it was sent to.

#include "runtime/schemas/records.h"

#include <optional>

namespace brimlo {

// Whom bootstraps are rated for: the installed version and the platform the client reported
// in initialize.
struct InstalledClient {
    std::optional<ClientVersion> version;
    QString platform;
};

// The release rated against the client, the access state and the runtime configuration, with
// the failures of parseUpdateInfo, parseAccessState and parseRuntimeConfiguration, in that order.
Bootstrap parseBootstrap(const Json &bootstrap, const InstalledClient &client);

} // namespace brimlo
