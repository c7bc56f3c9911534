#pragma once
// What "initialize" tells a fresh runtime about this device and client.

#include "runtime/schemas/records.h"
#include "protocol/json_text.h"

#include <QString>

#include <optional>

namespace brimlo {

struct InitializeParams {
    QString clientId;
    QString platform;   // "windows", "linux", "macos" or "android"
    QString appVersion; // the installed version, X.Y.Z
    QString devicePrivateSeed;
    QString runtimeCacheDirectory;
    std::optional<Json> echConfig;                // the stored ECH configuration object; none when nothing is stored
    std::optional<ClientPreferences> preferences; // none when nothing is stored
};

// The "params" object of "initialize": client_id, platform, app_version, device_private_seed,
// runtime_cache_directory, ech_config (null when none) and, when present, preferences.
Json initializeParamsJson(const InitializeParams &params);

} // namespace brimlo
