// Writing a packet from its fields: lengths come from the spans, everything else as held.

#include "capture/tun/byte_order.h"
#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"

#include <algorithm>

namespace brimlo::tun {
namespace {

struct Layout {
    std::size_t ipHeader = 0;
    std::size_t transportHeader = 0;
    std::size_t total = 0;
    std::uint8_t protocol = 0;
};

// Works out every size from the spans alone and refuses what the writers could not encode. It is
// shared by packetSize and writePacket, so both agree on the total.
Result<Layout> layoutOf(const Packet &packet) {
    const IpHeader &ip = packet.ip;
    const bool v6 = ip.source.is_v6();
    if (ip.destination.is_v6() != v6)
        return PacketError::familyMismatch;
    // IPv4 options go into a header whose length is counted in 4-byte words, so they must be a
    // multiple of 4 and within kMaxOptionsSize. IPv6 extensions are copied as held.
    if (!v6 && (ip.options.size() > kMaxOptionsSize || ip.options.size() % 4 != 0))
        return PacketError::badOptions;
    Layout layout;
    layout.ipHeader = (v6 ? kIpv6HeaderSize : kIpv4HeaderSize) + ip.options.size();
    layout.protocol = ip.protocol;
    // The transport variant decides the protocol number; only with neither TCP nor UDP does
    // ip.protocol stand.
    if (const auto *tcp = std::get_if<TcpHeader>(&packet.transport)) {
        if (tcp->options.size() > kMaxOptionsSize || tcp->options.size() % 4 != 0)
            return PacketError::badOptions;
        layout.transportHeader = kTcpHeaderSize + tcp->options.size();
        layout.protocol = kProtocolTcp;
    } else if (std::holds_alternative<UdpHeader>(packet.transport)) {
        layout.transportHeader = kUdpHeaderSize;
        layout.protocol = kProtocolUdp;
    }
    // Checked alone first, so the payload size is bounded before it is added into the length
    // below.
    if (packet.payload.size() > kMaxIpLength)
        return PacketError::tooLarge;
    const std::size_t ipPayload = layout.transportHeader + packet.payload.size();
    // IPv4 counts its header in the 16-bit total length, IPv6 only what follows the fixed header.
    const std::size_t lengthField = v6 ? ip.options.size() + ipPayload : layout.ipHeader + ipPayload;
    if (lengthField > kMaxIpLength)
        return PacketError::tooLarge;
    layout.total = layout.ipHeader + ipPayload;
    return layout;
}

void writeIpv4(const IpHeader &ip, const Layout &layout, std::uint8_t *b) {
    // Version 4 in the high nibble and the header length in words: a 20-byte header becomes 0x45.
    b[0] = std::uint8_t(0x40 | (layout.ipHeader / 4));
    b[1] = ip.trafficClass;
    store16(b + 2, std::uint16_t(layout.total));
    store16(b + 4, ip.identification);
    // Only the reserved and DF bits are written, so the fragment offset and more-fragments bit are
    // always zero.
    store16(b + 6, std::uint16_t((ip.reservedFlag ? 0x8000 : 0) | (ip.dontFragment ? 0x4000 : 0)));
    b[8] = ip.hopLimit;
    b[9] = layout.protocol;
    // Written as held; writePacket does not recompute it.
    store16(b + 10, ip.headerChecksum);
    const auto source = ip.source.to_v4().to_bytes();
    const auto destination = ip.destination.to_v4().to_bytes();
    std::copy(source.begin(), source.end(), b + 12);
    std::copy(destination.begin(), destination.end(), b + 16);
    std::copy(ip.options.begin(), ip.options.end(), b + kIpv4HeaderSize);
}

void writeIpv6(const IpHeader &ip, const Layout &layout, std::uint8_t *b) {
    // Version 6, then the 8-bit traffic class at bit 20 and the 20-bit flow label.
    store32(b, 0x60000000u | (std::uint32_t(ip.trafficClass) << 20) | (ip.flowLabel & 0xFFFFF));
    store16(b + 4, std::uint16_t(layout.total - kIpv6HeaderSize));
    // With extensions present, the fixed header points at the first of them, and the chain's own
    // bytes lead on to the protocol.
    b[6] = ip.options.empty() ? layout.protocol : ip.firstExtension;
    b[7] = ip.hopLimit;
    const auto source = ip.source.to_v6().to_bytes();
    const auto destination = ip.destination.to_v6().to_bytes();
    std::copy(source.begin(), source.end(), b + 8);
    std::copy(destination.begin(), destination.end(), b + 24);
    std::copy(ip.options.begin(), ip.options.end(), b + kIpv6HeaderSize);
}

void writeTcp(const TcpHeader &tcp, std::size_t headerSize, std::uint8_t *b) {
    store16(b, tcp.sourcePort);
    store16(b + 2, tcp.destinationPort);
    store32(b + 4, tcp.sequence);
    store32(b + 8, tcp.acknowledgment);
    // Data offset in words in the high nibble, e.g. 40 bytes gives 10, so b[12] is 0xA0 when no
    // reserved bits are set.
    b[12] = std::uint8_t(((headerSize / 4) << 4) | (tcp.reservedBits & 0x0F));
    b[13] = tcp.flags;
    store16(b + 14, tcp.window);
    store16(b + 16, tcp.checksum);
    store16(b + 18, tcp.urgentPointer);
    std::copy(tcp.options.begin(), tcp.options.end(), b + kTcpHeaderSize);
}

void writeUdp(const UdpHeader &udp, std::size_t length, std::uint8_t *b) {
    store16(b, udp.sourcePort);
    store16(b + 2, udp.destinationPort);
    // The UDP length is the UDP header plus payload: everything after the IP header and
    // extensions.
    store16(b + 4, std::uint16_t(length));
    store16(b + 6, udp.checksum);
}

} // namespace

std::size_t packetSize(const Packet &packet) {
    const Result<Layout> layout = layoutOf(packet);
    // Zero stands for a packet layoutOf refuses, since no packet has length zero.
    return layout ? layout->total : 0;
}

// Writes every field as held, checksums included; buildPacket is the call that also fills
// checksums.
Result<std::size_t> writePacket(const Packet &packet, std::span<std::uint8_t> out) {
    const Result<Layout> layout = layoutOf(packet);
    if (!layout)
        return layout.error();
    if (out.size() < layout->total)
        return PacketError::bufferTooSmall;
    std::uint8_t *b = out.data();
    if (packet.ip.source.is_v6())
        writeIpv6(packet.ip, *layout, b);
    else
        writeIpv4(packet.ip, *layout, b);
    std::uint8_t *transport = b + layout->ipHeader;
    if (const auto *tcp = std::get_if<TcpHeader>(&packet.transport))
        writeTcp(*tcp, layout->transportHeader, transport);
    else if (const auto *udp = std::get_if<UdpHeader>(&packet.transport))
        writeUdp(*udp, layout->total - layout->ipHeader, transport);
    std::copy(packet.payload.begin(), packet.payload.end(), transport + layout->transportHeader);
    return layout->total;
}

Result<std::size_t> buildPacket(const Packet &packet, std::span<std::uint8_t> out) {
    const Result<std::size_t> written = writePacket(packet, out);
    if (!written)
        return written;
    // Checksums are computed only over the bytes just written, never the rest of `out`.
    if (const PacketError error = fillChecksums(out.first(*written)); error != PacketError::none)
        return error;
    return written;
}

} // namespace brimlo::tun
