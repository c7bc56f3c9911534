// The service profile as brimlo-runtime reads it: any JSON text gives a profile or a
// ProfileError, never anything else.

#include "common/bounded_json.h"
#include "service/service_profile.h"

#include <cstddef>
#include <cstdint>

using namespace brimlo;
using namespace brimlo::runtime_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    std::string reason;
    const Json value = parseBoundedJson(bytes, bytes + size, JsonLimits{}, &reason);
    if (value.is_discarded())
        return 0;
    try {
        parseServiceProfile(value);
    } catch (const ProfileError &) {
    }
    return 0;
}
