#pragma once
// The Internet checksums of an IP packet computed the plain way (RFC 1071 over a copy with the
// checksum field zeroed, pseudo-header laid out as bytes), sharing no code with the runtime's
// codec, to check the codec's full and incremental checksums against.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimlo::testing {

inline std::uint16_t referenceChecksum(const std::vector<std::uint8_t> &bytes) {
    std::uint32_t sum = 0;
    for (std::size_t index = 0; index < bytes.size(); index += 2) {
        const std::uint32_t high = bytes[index];
        const std::uint32_t low = index + 1 < bytes.size() ? bytes[index + 1] : 0;
        sum += (high << 8) | low;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return std::uint16_t(~sum & 0xFFFF);
}

// The IPv4 header checksum of a packet (IHL from its first byte).
inline std::uint16_t referenceIpv4HeaderChecksum(const std::vector<std::uint8_t> &packet) {
    std::vector<std::uint8_t> header(packet.begin(), packet.begin() + std::ptrdiff_t((packet[0] & 0x0F) * 4));
    header[10] = header[11] = 0;
    return referenceChecksum(header);
}

// The TCP (protocol 6), UDP (17) or ICMPv6 (58) checksum of the transport starting at
// `transportOffset`.
inline std::uint16_t referenceTransportChecksum(const std::vector<std::uint8_t> &packet, std::size_t transportOffset,
                                                std::uint8_t protocol) {
    const bool v6 = (packet[0] >> 4) == 6;
    const std::size_t length = packet.size() - transportOffset;
    std::vector<std::uint8_t> data;
    if (v6) {
        data.assign(packet.begin() + 8, packet.begin() + 40);
        data.insert(data.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                 std::uint8_t(length), 0, 0, 0, protocol});
    } else {
        data.assign(packet.begin() + 12, packet.begin() + 20);
        data.insert(data.end(), {0, protocol, std::uint8_t(length >> 8), std::uint8_t(length)});
    }
    data.insert(data.end(), packet.begin() + std::ptrdiff_t(transportOffset), packet.end());
    const std::size_t field = data.size() - length + (protocol == 6 ? 16 : protocol == 17 ? 6 : 2);
    data[field] = data[field + 1] = 0;
    const std::uint16_t checksum = referenceChecksum(data);
    return protocol == 17 && checksum == 0 ? 0xFFFF : checksum;
}

// Two checksum values a receiver cannot tell apart: one's complement has two zeros.
inline bool sameChecksum(std::uint16_t a, std::uint16_t b) {
    return a == b || (a == 0 && b == 0xFFFF) || (a == 0xFFFF && b == 0);
}

} // namespace brimlo::testing
