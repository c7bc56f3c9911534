/*
 * Encodes and decodes the SOCKS5 layouts for addresses, replies and UDP headers. An address is a
 * type byte, type-specific address bytes and a big-endian port. Replies and UDP headers put a
 * fixed prefix in front of that same address layout, so both build on encodeAddress, and
 * decodeUdpHeader builds on addressBytes and decodeAddress.
 */
#include "dataplane/proxies/socks5_codec.h"

#include "dataplane/routing/outbound.h"

#include <asio/error.hpp>

#include <cstring>
#include <string_view>

namespace brimlo::runtime_service::socks5 {

std::optional<std::size_t> addressBytes(std::uint8_t addressType, std::uint8_t lengthByte) {
    // Worked sizes: IPv4 needs 6 bytes, IPv6 needs 18, and a domain of length 11 needs 1 + 11 + 2
    // = 14.
    switch (addressType) {
    case kIPv4:
        return 4 + 2;
    case kIPv6:
        return 16 + 2;
    case kDomain:
        return 1 + std::size_t(lengthByte) + 2;
    default:
        return std::nullopt;
    }
}

std::optional<Target> decodeAddress(std::uint8_t addressType, const std::uint8_t *bytes, std::size_t size) {
    // When there is no byte to read, the length is taken as 0. A domain then needs 3 bytes and
    // fails the size check.
    const auto needed = addressBytes(addressType, size > 0 ? bytes[0] : 0);
    if (!needed || size < *needed)
        return std::nullopt;
    // The port is the last two of the needed bytes, high byte first: 0x01 0xBB gives 443.
    const auto port = std::uint16_t((bytes[*needed - 2] << 8) | bytes[*needed - 1]);
    if (addressType == kIPv4) {
        asio::ip::address_v4::bytes_type raw;
        std::memcpy(raw.data(), bytes, 4);
        return Target::fromAddress(asio::ip::address_v4(raw), port);
    }
    if (addressType == kIPv6) {
        asio::ip::address_v6::bytes_type raw;
        std::memcpy(raw.data(), bytes, 16);
        return Target::fromAddress(asio::ip::address_v6(raw), port);
    }
    // The name begins after its length byte and runs for bytes[0] bytes.
    return Target::fromHost(std::string_view(reinterpret_cast<const char *>(bytes + 1), bytes[0]), port);
}

std::vector<std::uint8_t> encodeAddress(const Target &target) {
    std::vector<std::uint8_t> out;
    if (target.address && target.address->is_v4()) {
        out.push_back(kIPv4);
        const auto raw = target.address->to_v4().to_bytes();
        out.insert(out.end(), raw.begin(), raw.end());
    } else if (target.address) {
        out.push_back(kIPv6);
        const auto raw = target.address->to_v6().to_bytes();
        out.insert(out.end(), raw.begin(), raw.end());
    } else {
        out.push_back(kDomain);
        out.push_back(std::uint8_t(target.host.size()));
        out.insert(out.end(), target.host.begin(), target.host.end());
    }
    out.push_back(std::uint8_t(target.port >> 8));
    out.push_back(std::uint8_t(target.port & 0xFF));
    return out;
}

std::vector<std::uint8_t> encodeReply(Reply reply, const Target &bound) {
    // VER, REP, a zero RSV byte, and then the bound address.
    std::vector<std::uint8_t> out{kVersion, std::uint8_t(reply), 0};
    const auto address = encodeAddress(bound);
    out.insert(out.end(), address.begin(), address.end());
    return out;
}

Reply replyFor(const std::error_code &error) {
    // Checked in this order. Any error not listed here becomes a general failure.
    if (error == OutboundError::TargetNotAllowed)
        return kNotAllowed;
    if (error == OutboundError::NameNotFound || error == OutboundError::TimedOut || error == asio::error::host_unreachable
        || error == asio::error::timed_out)
        return kHostUnreachable;
    if (error == asio::error::connection_refused)
        return kConnectionRefused;
    if (error == asio::error::network_unreachable)
        return kNetworkUnreachable;
    return kGeneralFailure;
}

std::optional<UdpHeader> decodeUdpHeader(const std::uint8_t *data, std::size_t size) {
    // RSV (2 bytes), FRAG, ATYP, address, port
    if (size < 4 || data[2] != 0)
        return std::nullopt;
    // The address type is at data[3] and, for a domain, the name length is at data[4]. The
    // datagram must hold the 4 prefix bytes plus every address byte.
    const auto needed = addressBytes(data[3], size > 4 ? data[4] : 0);
    if (!needed || size < 4 + *needed)
        return std::nullopt;
    auto target = decodeAddress(data[3], data + 4, size - 4);
    if (!target)
        return std::nullopt;
    // The payload offset: an IPv4 source gives 4 + 6 = 10 header bytes.
    return UdpHeader{std::move(*target), 4 + *needed};
}

std::vector<std::uint8_t> encodeUdpHeader(const Target &from) {
    // Two zero RSV bytes and FRAG = 0 come before the address.
    std::vector<std::uint8_t> out{0, 0, 0};
    const auto address = encodeAddress(from);
    out.insert(out.end(), address.begin(), address.end());
    return out;
}

} // namespace brimlo::runtime_service::socks5
