/*
 * Writes and reads the header that names a session's target: a type byte, then the address (4 or
 * 16 binary bytes, or a length-prefixed domain), then a two-byte big-endian port. Parsing has
 * three outcomes: a complete header with its size, no value with a cleared error when more bytes
 * are needed, or badAddress.
 */
#include "tunnel/target_address.h"

#include <arpa/inet.h>

namespace brimlo::tunnel {

namespace {
constexpr std::uint8_t kIpv4 = 1;
constexpr std::uint8_t kDomain = 3;
constexpr std::uint8_t kIpv6 = 4;
} // namespace

std::error_code appendAddressHeader(const TargetAddress &target, std::vector<std::uint8_t> &out) {
    std::uint8_t binary[16];
    // IPv4 is tried before IPv6, so a dotted literal gets the 4-byte form; any host that neither
    // parser accepts is sent as a domain.
    if (inet_pton(AF_INET, target.host.c_str(), binary) == 1) {
        out.push_back(kIpv4);
        out.insert(out.end(), binary, binary + 4);
    } else if (inet_pton(AF_INET6, target.host.c_str(), binary) == 1) {
        out.push_back(kIpv6);
        out.insert(out.end(), binary, binary + 16);
    } else {
        // The length has to fit its single byte, so a 300-character name is refused rather than
        // cut short.
        if (target.host.empty() || target.host.size() > 255)
            return TunnelErrc::badAddress;
        out.push_back(kDomain);
        out.push_back(std::uint8_t(target.host.size()));
        out.insert(out.end(), target.host.begin(), target.host.end());
    }
    out.push_back(std::uint8_t(target.port >> 8));
    out.push_back(std::uint8_t(target.port & 0xFF));
    return {};
}

std::optional<ParsedAddress> parseAddressHeader(std::span<const std::uint8_t> bytes, std::error_code &error) {
    error.clear();
    // Empty input, like a domain header with no length byte yet, means more bytes are needed; it
    // is not an error.
    if (bytes.empty())
        return std::nullopt;
    std::size_t addressSize = 0;
    std::size_t offset = 1;
    switch (bytes[0]) {
    case kIpv4:
        addressSize = 4;
        break;
    case kIpv6:
        addressSize = 16;
        break;
    case kDomain:
        if (bytes.size() < 2)
            return std::nullopt;
        addressSize = bytes[1];
        offset = 2;
        if (addressSize == 0) {
            error = TunnelErrc::badAddress;
            return std::nullopt;
        }
        break;
    default:
        error = TunnelErrc::badAddress;
        return std::nullopt;
    }
    // For example, an 11-byte domain needs 2 + 11 + 2 = 15 bytes, and IPv4 needs 1 + 4 + 2 = 7.
    const std::size_t total = offset + addressSize + 2;
    if (bytes.size() < total)
        return std::nullopt;
    ParsedAddress parsed;
    const std::uint8_t *address = bytes.data() + offset;
    if (bytes[0] == kDomain) {
        parsed.target.host.assign(reinterpret_cast<const char *>(address), addressSize);
    } else {
        char text[INET6_ADDRSTRLEN] = {};
        // The binary form is turned back into text, so a parsed IP host comes out in inet_ntop's
        // form; "0:0::1" sent by a client arrives as "::1".
        inet_ntop(bytes[0] == kIpv4 ? AF_INET : AF_INET6, address, text, sizeof text);
        parsed.target.host = text;
    }
    parsed.target.port = std::uint16_t((bytes[offset + addressSize] << 8) | bytes[offset + addressSize + 1]);
    parsed.headerSize = total;
    return parsed;
}

} // namespace brimlo::tunnel
