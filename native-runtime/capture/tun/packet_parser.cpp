// Reading a packet: the IP header, IPv6 extension headers, then TCP or UDP. Every length is
// checked against the bytes there are before it is used.

#include "capture/tun/byte_order.h"
#include "capture/tun/packet.h"

namespace brimlo::tun {
namespace {

// IPv6 next-header values the extension loop in parseIpv6 walks past or rejects; any other value
// ends the chain and becomes the protocol.
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragmentHeader = 44;
constexpr std::uint8_t kAuthentication = 51;
constexpr std::uint8_t kDestinationOptions = 60;

asio::ip::address addressAt(const std::uint8_t *bytes, bool v6) {
    if (!v6)
        return asio::ip::address_v4(load32(bytes));
    asio::ip::address_v6::bytes_type raw;
    for (std::size_t index = 0; index < raw.size(); ++index)
        raw[index] = bytes[index];
    return asio::ip::address_v6(raw);
}

struct IpLayer {
    IpHeader header;
    std::size_t headerSize = 0;
};

Result<IpLayer> parseIpv4(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kIpv4HeaderSize)
        return PacketError::truncated;
    const std::uint8_t *b = bytes.data();
    // The header length nibble counts 32-bit words, so the usual 0x45 gives 5 * 4 = 20 bytes;
    // below 20 is malformed.
    const std::size_t headerSize = std::size_t(b[0] & 0x0F) * 4;
    if (headerSize < kIpv4HeaderSize)
        return PacketError::badHeaderLength;
    if (headerSize > bytes.size())
        return PacketError::truncated;
    // The total length must equal the bytes handed in exactly, so trailing padding is refused too,
    // not just truncation.
    if (load16(b + 2) != bytes.size())
        return PacketError::lengthMismatch;
    const std::uint16_t flagsAndOffset = load16(b + 6);
    // 0x3FFF covers the more-fragments bit and the 13-bit offset but not DF or the reserved bit,
    // which are kept below.
    if (flagsAndOffset & 0x3FFF) // MF or a fragment offset
        return PacketError::fragment;
    IpLayer layer;
    IpHeader &ip = layer.header;
    ip.trafficClass = b[1];
    ip.identification = load16(b + 4);
    ip.reservedFlag = flagsAndOffset & 0x8000;
    ip.dontFragment = flagsAndOffset & 0x4000;
    ip.hopLimit = b[8];
    ip.protocol = b[9];
    ip.headerChecksum = load16(b + 10);
    ip.source = addressAt(b + 12, false);
    ip.destination = addressAt(b + 16, false);
    ip.options = bytes.subspan(kIpv4HeaderSize, headerSize - kIpv4HeaderSize);
    layer.headerSize = headerSize;
    return layer;
}

Result<IpLayer> parseIpv6(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kIpv6HeaderSize)
        return PacketError::truncated;
    const std::uint8_t *b = bytes.data();
    // The payload length excludes the 40-byte fixed header and must match the bytes given exactly.
    if (kIpv6HeaderSize + load16(b + 4) != bytes.size())
        return PacketError::lengthMismatch;
    IpLayer layer;
    IpHeader &ip = layer.header;
    // The traffic class straddles bytes 0 and 1: the low nibble of b[0] and the high nibble of
    // b[1].
    ip.trafficClass = std::uint8_t(((b[0] & 0x0F) << 4) | (b[1] >> 4));
    ip.flowLabel = load32(b) & 0xFFFFF;
    ip.hopLimit = b[7];
    ip.source = addressAt(b + 8, true);
    ip.destination = addressAt(b + 24, true);

    // Starts from the fixed header's next-header byte and follows the chain until something that
    // is not a known extension header.
    std::uint8_t next = b[6];
    std::size_t offset = kIpv6HeaderSize;
    for (;;) {
        std::size_t extensionSize = 0;
        if (next == kHopByHop || next == kRouting || next == kDestinationOptions || next == kAuthentication) {
            // Every walked extension is at least 8 bytes, and its next-header and length bytes
            // must be readable before use.
            if (bytes.size() - offset < 8)
                return PacketError::truncated;
            // AH counts its length in 4-byte units minus 2, the others in 8-byte units beyond the
            // first 8. For example, AH with 4 gives (4 + 2) * 4 = 24 bytes, and hop-by-hop with 0
            // gives 8.
            extensionSize = next == kAuthentication ? (std::size_t(b[offset + 1]) + 2) * 4
                                                    : (std::size_t(b[offset + 1]) + 1) * 8;
            if (bytes.size() - offset < extensionSize)
                return PacketError::truncated;
            // A routing header with segments left (byte 3) above zero would send the packet
            // elsewhere than its destination field says, so it is refused.
            if (next == kRouting && b[offset + 3] != 0)
                return PacketError::routingHeader;
        } else if (next == kFragmentHeader) {
            return PacketError::fragment;
        } else {
            break;
        }
        // The next-header byte is read at the current extension's start before the offset moves
        // past it.
        next = b[offset];
        offset += extensionSize;
    }
    ip.protocol = next;
    // Keeps the fixed header's original next-header value when extensions exist, so writeIpv6 can
    // put the chain back unchanged; with none it is 0.
    ip.firstExtension = offset > kIpv6HeaderSize ? b[6] : 0;
    // The extensions are kept as raw bytes between the fixed header and the transport header.
    ip.options = bytes.subspan(kIpv6HeaderSize, offset - kIpv6HeaderSize);
    layer.headerSize = offset;
    return layer;
}

Result<TcpHeader> parseTcp(std::span<const std::uint8_t> segment, std::size_t &headerSize) {
    if (segment.size() < kTcpHeaderSize)
        return PacketError::truncated;
    const std::uint8_t *b = segment.data();
    // Data offset in 32-bit words, e.g. 5 gives 20 bytes. `headerSize` is set before the checks,
    // so the caller sees it even on an error.
    headerSize = std::size_t(b[12] >> 4) * 4;
    if (headerSize < kTcpHeaderSize)
        return PacketError::badHeaderLength;
    if (headerSize > segment.size())
        return PacketError::truncated;
    TcpHeader tcp;
    tcp.sourcePort = load16(b);
    tcp.destinationPort = load16(b + 2);
    tcp.sequence = load32(b + 4);
    tcp.acknowledgment = load32(b + 8);
    tcp.reservedBits = b[12] & 0x0F;
    tcp.flags = b[13];
    tcp.window = load16(b + 14);
    tcp.checksum = load16(b + 16);
    tcp.urgentPointer = load16(b + 18);
    tcp.options = segment.subspan(kTcpHeaderSize, headerSize - kTcpHeaderSize);
    return tcp;
}

Result<UdpHeader> parseUdp(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kUdpHeaderSize)
        return PacketError::truncated;
    const std::uint8_t *b = datagram.data();
    // The UDP length must cover exactly the remaining bytes, so a datagram claiming more or less
    // than it carries is refused.
    if (load16(b + 4) != datagram.size())
        return PacketError::lengthMismatch;
    UdpHeader udp;
    udp.sourcePort = load16(b);
    udp.destinationPort = load16(b + 2);
    udp.checksum = load16(b + 6);
    return udp;
}

} // namespace

Result<Packet> parsePacket(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return PacketError::truncated;
    // The version is the top nibble of the first byte; anything but 4 or 6 stops here before any
    // header is read.
    const unsigned version = bytes[0] >> 4;
    if (version != 4 && version != 6)
        return PacketError::badVersion;
    const Result<IpLayer> ip = version == 4 ? parseIpv4(bytes) : parseIpv6(bytes);
    if (!ip)
        return ip.error();

    Packet packet;
    packet.ip = ip->header;
    packet.transportOffset = ip->headerSize;
    // Everything after the IP header and any IPv6 extensions; transportOffset records where it
    // starts in `bytes`.
    const std::span<const std::uint8_t> ipPayload = bytes.subspan(ip->headerSize);
    if (packet.ip.protocol == kProtocolTcp) {
        std::size_t headerSize = 0;
        const Result<TcpHeader> tcp = parseTcp(ipPayload, headerSize);
        if (!tcp)
            return tcp.error();
        packet.transport = *tcp;
        packet.payload = ipPayload.subspan(headerSize);
    } else if (packet.ip.protocol == kProtocolUdp) {
        const Result<UdpHeader> udp = parseUdp(ipPayload);
        if (!udp)
            return udp.error();
        packet.transport = *udp;
        packet.payload = ipPayload.subspan(kUdpHeaderSize);
    } else {
        // Another protocol is passed through with no transport header parsed, its whole IP payload
        // as `payload`.
        packet.payload = ipPayload;
    }
    return packet;
}

} // namespace brimlo::tun
