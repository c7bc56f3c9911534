/*
 * Serialises InitializeParams into the initialize request's params object, converting each QString
 * to UTF-8.
 */
#include "runtime/session/initialize_params.h"

#include "runtime/schemas/client_preferences_schema.h"
#include "protocol/json_text.h"

namespace brimlo {

Json initializeParamsJson(const InitializeParams &params) {
    Json object = Json::object();
    object["client_id"] = params.clientId.toStdString();
    object["platform"] = params.platform.toStdString();
    object["app_version"] = params.appVersion.toStdString();
    object["device_private_seed"] = params.devicePrivateSeed.toStdString();
    object["runtime_cache_directory"] = params.runtimeCacheDirectory.toStdString();
    // ech_config is always present, as null when nothing is stored, whereas preferences is left
    // out entirely when absent.
    object["ech_config"] = params.echConfig ? *params.echConfig : Json(nullptr);
    if (params.preferences)
        object["preferences"] = clientPreferencesToJson(*params.preferences);
    return object;
}

} // namespace brimlo
