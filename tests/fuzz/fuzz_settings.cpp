// settings.json as the client reads it: any bytes give either the stored value or a typed
// failure, and a value read back encodes to bytes that read as the same value.

#include "common/failures.h"
#include "local/local_preferences.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    LocalPreferences value;
    try {
        value = decodeSettings(bytes);
    } catch (const Failure &) {
        return 0;
    }
    const LocalPreferences again = decodeSettings(encodeSettings(value));
    if (encodeSettings(again) != encodeSettings(value))
        std::abort();
    return 0;
}
