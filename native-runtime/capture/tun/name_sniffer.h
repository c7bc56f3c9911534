#pragma once
// The name a TCP client asks for in its first bytes: the server name of a TLS ClientHello (SNI)
// or the Host of an HTTP request head. Reads only the bytes given, bounded; the caller reads
// more while the answer is "more" and gives up past kMaxSniffBytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brimlo::tun {

inline constexpr std::size_t kMaxSniffBytes = 16 * 1024 + 5; // one TLS record

struct SniffedName {
    enum class Status : std::uint8_t {
        found, // `name` holds it (lower case, no port, no final dot)
        more,  // the bytes so far could still become a ClientHello or a request head
        none,  // neither, or one without a name
    };
    Status status = Status::none;
    std::string name;
};

SniffedName sniffName(std::span<const std::uint8_t> bytes);

} // namespace brimlo::tun
