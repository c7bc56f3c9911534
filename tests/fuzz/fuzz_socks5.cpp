// The SOCKS5 proxy's readers: the request's address (as the session reads it after the
// command bytes) and the UDP relay header. A decoded target encodes to bytes that decode to it.

#include "dataplane/proxies/socks5_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimlo::runtime_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size >= 2) {
        const std::uint8_t addressType = data[0];
        if (const auto needed = socks5::addressBytes(addressType, data[1]); needed && *needed <= size - 1) {
            if (const auto target = socks5::decodeAddress(addressType, data + 1, *needed)) {
                // What is written back (a name that is an address literal goes out as that address)
                // reads as itself.
                const std::vector<std::uint8_t> encoded = socks5::encodeAddress(*target);
                const auto again = socks5::decodeAddress(encoded.at(0), encoded.data() + 1, encoded.size() - 1);
                if (!again || socks5::encodeAddress(*again) != encoded)
                    std::abort();
            }
        }
    }
    if (const auto header = socks5::decodeUdpHeader(data, size)) {
        if (header->length > size)
            std::abort();
        socks5::encodeUdpHeader(header->target);
    }
    return 0;
}
