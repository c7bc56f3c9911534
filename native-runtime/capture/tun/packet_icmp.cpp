// ICMPv6 errors the capture sends back into the tun in place of a packet it will not carry.

#include "capture/tun/byte_order.h"
#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"

#include <algorithm>

namespace brimlo::tun {

// Builds an ICMPv6 destination-unreachable reply to a packet the capture drops. parsePacket first
// checks that the offending packet is IPv6 TCP or UDP from an address that can be answered. The
// reply is then written into `out`: addresses swapped, `code` as given, and as much of the
// offending packet quoted as fits. fillChecksums finishes it. Returns the reply's length or the
// first error met.
Result<std::size_t> buildIcmpv6Unreachable(std::span<const std::uint8_t> offending, std::uint8_t code,
                                           std::span<std::uint8_t> out) {
    const Result<Packet> parsed = parsePacket(offending);
    if (!parsed)
        return parsed.error();
    const IpHeader &ip = parsed->ip;
    if (!ip.source.is_v6())
        return PacketError::familyMismatch;
    if (!isTcp(*parsed) && !isUdp(*parsed))
        return PacketError::notTcpOrUdp;
    // An unspecified or multicast source gives no single sender to address the error to.
    if (ip.source.is_unspecified() || ip.source.to_v6().is_multicast())
        return PacketError::notAnswerable;
    // The quote is capped so that the fixed header, the ICMPv6 header and the quote together never
    // exceed kIpv6MinimumMtu; a shorter packet is quoted whole.
    const std::size_t quoted = std::min(offending.size(), kIpv6MinimumMtu - kIpv6HeaderSize - kIcmpv6HeaderSize);
    const std::size_t total = kIpv6HeaderSize + kIcmpv6HeaderSize + quoted;
    if (out.size() < total)
        return PacketError::bufferTooSmall;

    std::uint8_t *b = out.data();
    // Version 6, with traffic class and flow label zero.
    store32(b, 0x60000000u);
    store16(b + 4, std::uint16_t(total - kIpv6HeaderSize));
    b[6] = kProtocolIcmpv6;
    b[7] = 255;
    // The reply comes from the address the offending packet was sent to and goes back to its
    // sender.
    const auto source = ip.destination.to_v6().to_bytes();
    const auto destination = ip.source.to_v6().to_bytes();
    std::copy(source.begin(), source.end(), b + 8);
    std::copy(destination.begin(), destination.end(), b + 24);
    std::uint8_t *icmp = b + kIpv6HeaderSize;
    icmp[0] = icmpv6::destinationUnreachable;
    icmp[1] = code;
    // The checksum is zero until fillChecksums computes it over the finished out.first(total).
    store16(icmp + 2, 0);
    store32(icmp + 4, 0); // unused
    std::copy(offending.begin(), offending.begin() + std::ptrdiff_t(quoted), icmp + kIcmpv6HeaderSize);
    if (const PacketError error = fillChecksums(out.first(total)); error != PacketError::none)
        return error;
    return total;
}

} // namespace brimlo::tun
