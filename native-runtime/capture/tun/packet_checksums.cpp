/*
 * Fills in and verifies, in place, the IPv4 header checksum and the TCP, UDP or ICMPv6 checksum of
 * one whole packet. Both entry points parse first to learn the family and the transport offset.
 * They then sum the pseudo-header from the fixed address positions and the transport bytes from
 * that offset to the end.
 */
#include "capture/tun/packet_checksums.h"

#include "capture/tun/byte_order.h"
#include "capture/tun/internet_checksum.h"
#include "capture/tun/packet.h"

namespace brimlo::tun {
namespace {

constexpr std::size_t kIpv4ChecksumOffset = 10;

// ICMPv6 carries a checksum with the pseudo-header too (RFC 4443 section 2.3); ICMP over IPv4
// and other protocols are left as they are.
bool isIcmpv6(const Packet &packet) {
    // At least 4 payload bytes are required, so the checksum field at offset 2 exists.
    return packet.ip.source.is_v6() && packet.ip.protocol == kProtocolIcmpv6
        && std::holds_alternative<std::monostate>(packet.transport) && packet.payload.size() >= 4;
}

std::uint8_t checksummedProtocol(const Packet &packet) {
    return isTcp(packet) ? kProtocolTcp : isUdp(packet) ? kProtocolUdp : kProtocolIcmpv6;
}

std::size_t checksumOffset(const Packet &packet) {
    return packet.transportOffset + (isTcp(packet) ? 16 : isUdp(packet) ? 6 : 2);
}

// The pseudo-header and the transport bytes, the checksum field included as it stands.
std::uint64_t transportSum(std::span<const std::uint8_t> bytes, const Packet &packet) {
    // Everything from the transport header to the end counts: a 60-byte IPv4 packet with a 20-byte
    // header gives length 40.
    const std::size_t length = bytes.size() - packet.transportOffset;
    const bool v6 = packet.ip.source.is_v6();
    // IPv6 addresses sit at bytes 8 to 39 and IPv4 ones at 12 to 19, source then destination in
    // both.
    const std::span<const std::uint8_t> addresses = v6 ? bytes.subspan(8, 32) : bytes.subspan(12, 8);
    std::uint64_t sum = addWords(0, addresses);
    sum += checksummedProtocol(packet);
    sum += (length >> 16) + (length & 0xFFFF); // 32 bits for IPv6, always below 2^16 here
    return addWords(sum, bytes.subspan(packet.transportOffset));
}

} // namespace

PacketError fillChecksums(std::span<std::uint8_t> bytes) {
    const Result<Packet> parsed = parsePacket(bytes);
    if (!parsed)
        return parsed.error();
    const Packet &packet = *parsed;
    if (packet.ip.source.is_v4()) {
        // The header sum is taken with the field zeroed, over transportOffset bytes, which for
        // IPv4 is the header with its options.
        store16(bytes.data() + kIpv4ChecksumOffset, 0);
        const std::size_t headerSize = packet.transportOffset;
        store16(bytes.data() + kIpv4ChecksumOffset, checksumOf(addWords(0, bytes.first(headerSize))));
    }
    if (isTcp(packet) || isUdp(packet) || isIcmpv6(packet)) {
        std::uint8_t *field = bytes.data() + checksumOffset(packet);
        store16(field, 0);
        std::uint16_t checksum = checksumOf(transportSum(bytes, packet));
        if (isUdp(packet) && checksum == 0)
            checksum = 0xFFFF;
        store16(field, checksum);
    }
    return PacketError::none;
}

bool checksumsValid(std::span<const std::uint8_t> bytes) {
    const Result<Packet> parsed = parsePacket(bytes);
    if (!parsed)
        return false;
    const Packet &packet = *parsed;
    if (packet.ip.source.is_v4() && foldSum(addWords(0, bytes.first(packet.transportOffset))) != 0xFFFF)
        return false;
    if (const auto *udp = std::get_if<UdpHeader>(&packet.transport); udp && udp->checksum == 0)
        return packet.ip.source.is_v4();
    if (isTcp(packet) || isUdp(packet) || isIcmpv6(packet))
        return foldSum(transportSum(bytes, packet)) == 0xFFFF;
    return true;
}

} // namespace brimlo::tun
