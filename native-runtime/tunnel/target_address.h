#pragma once
// The target a session asks the node to reach, in the SOCKS5 address form that opens every
// stream and every datagram: type (1 IPv4, 3 domain, 4 IPv6), address, port (big-endian).

#include "tunnel/tunnel_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace brimlo::tunnel {

inline constexpr std::size_t kMaxAddressHeader = 1 + 1 + 255 + 2;

struct TargetAddress {
    std::string host; // IPv4 or IPv6 literal (without brackets), or a domain name
    std::uint16_t port = 0;

    bool operator==(const TargetAddress &) const = default;
};

// Appends the header for `target`; IP literals get their binary form, anything else is a
// domain. Fails with badAddress for an empty or over-long domain.
std::error_code appendAddressHeader(const TargetAddress &target, std::vector<std::uint8_t> &out);

struct ParsedAddress {
    TargetAddress target;
    std::size_t headerSize = 0;
};

// Reads a header from the start of `bytes`: the address, none when more bytes are needed, or
// badAddress (unknown type, empty domain) in `error`.
std::optional<ParsedAddress> parseAddressHeader(std::span<const std::uint8_t> bytes, std::error_code &error);

} // namespace brimlo::tunnel
