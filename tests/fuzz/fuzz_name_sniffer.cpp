// The name sniffer on whatever a captured client sends first: it never reads past the bytes, and
// a name it finds holds only what a host name may hold, in lower case, without a final dot.

#include "capture/tun/name_sniffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimlo::tun;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const SniffedName sniffed = sniffName(input);
    if (sniffed.status != SniffedName::Status::found)
        return 0;
    check(!sniffed.name.empty() && sniffed.name.size() <= 253 && sniffed.name.back() != '.');
    for (const char c : sniffed.name)
        check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_');
    return 0;
}
