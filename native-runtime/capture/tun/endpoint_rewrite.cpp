/*
 * Rewrites one endpoint of a TCP or UDP packet in place and patches its checksums incrementally.
 * The packet is parsed only to learn its family, protocol and transport header offset. One
 * ChecksumAdjustment collects the address change for the IPv4 header, and a copy of it also takes
 * the port change for the transport checksum. The new bytes are written last, because the
 * adjustment reads the old values from the packet.
 */
#include "capture/tun/endpoint_rewrite.h"

#include "capture/tun/byte_order.h"
#include "capture/tun/internet_checksum.h"
#include "capture/tun/packet.h"

#include <algorithm>
#include <array>

namespace brimlo::tun {
namespace {

constexpr std::size_t kIpv4ChecksumOffset = 10;

} // namespace

PacketError rewriteEndpoint(std::span<std::uint8_t> bytes, EndpointSide side, const asio::ip::address &address,
                            std::uint16_t port) {
    const Result<Packet> parsed = parsePacket(bytes);
    if (!parsed)
        return parsed.error();
    const Packet &packet = *parsed;
    if (!isTcp(packet) && !isUdp(packet))
        return PacketError::notTcpOrUdp;
    const bool v6 = packet.ip.source.is_v6();
    if (address.is_v6() != v6)
        return PacketError::familyMismatch;

    std::array<std::uint8_t, 16> newAddress{};
    std::size_t addressSize = 4;
    if (v6) {
        const auto raw = address.to_v6().to_bytes();
        std::copy(raw.begin(), raw.end(), newAddress.begin());
        addressSize = 16;
    } else {
        const auto raw = address.to_v4().to_bytes();
        std::copy(raw.begin(), raw.end(), newAddress.begin());
    }
    const bool source = side == EndpointSide::source;
    // Fixed header offsets: the IPv4 source is at 12 and the destination at 16, the IPv6 ones at 8
    // and 24. In both TCP and UDP the source port is the first two transport bytes and the
    // destination port the next two.
    const std::size_t addressOffset = v6 ? (source ? 8 : 24) : (source ? 12 : 16);
    std::uint8_t *oldAddress = bytes.data() + addressOffset;
    std::uint8_t *portField = bytes.data() + packet.transportOffset + (source ? 0 : 2);
    // The checksum is at byte 16 of a TCP header and at byte 6 of a UDP header.
    std::uint8_t *checksumField = bytes.data() + packet.transportOffset + (isTcp(packet) ? 16 : 6);

    ChecksumAdjustment addressChange;
    addressChange.replace(std::span<const std::uint8_t>(oldAddress, addressSize),
                          std::span<const std::uint8_t>(newAddress.data(), addressSize));
    if (!v6) {
        std::uint8_t *headerChecksum = bytes.data() + kIpv4ChecksumOffset;
        store16(headerChecksum, addressChange.apply(load16(headerChecksum)));
    }
    // The pseudo-header carries the address, so the transport checksum sees both changes.
    ChecksumAdjustment transportChange = addressChange;
    transportChange.replace(load16(portField), port);
    const std::uint16_t oldChecksum = load16(checksumField);
    // A computed UDP checksum of zero is sent as 0xFFFF, because zero on the wire would mean that
    // no checksum was sent.
    if (!(isUdp(packet) && oldChecksum == 0)) {
        std::uint16_t checksum = transportChange.apply(oldChecksum);
        if (isUdp(packet) && checksum == 0)
            checksum = 0xFFFF;
        store16(checksumField, checksum);
    }
    std::copy(newAddress.begin(), newAddress.begin() + std::ptrdiff_t(addressSize), oldAddress);
    store16(portField, port);
    return PacketError::none;
}

} // namespace brimlo::tun
