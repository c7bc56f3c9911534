#pragma once
// The IPv4 and IPv6 packets a tun device carries, with their TCP or UDP header, as plain fields.
// Parsing never reads past the bytes given and keeps spans into them (options, payload), so a
// Packet lives no longer than its buffer. Writing puts every field back as held, checksums
// included: a parsed packet writes back byte for byte. Building writes and then computes the
// checksums from scratch.

#include "capture/tun/packet_error.h"

#include <asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace brimlo::tun {

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolIcmpv6 = 58;
inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kIpv6HeaderSize = 40;
inline constexpr std::size_t kTcpHeaderSize = 20;
inline constexpr std::size_t kUdpHeaderSize = 8;
inline constexpr std::size_t kMaxOptionsSize = 40; // IPv4 and TCP alike
inline constexpr std::size_t kMaxIpLength = 0xFFFF;
inline constexpr std::size_t kIcmpv6HeaderSize = 8;
// The smallest MTU an IPv6 link may have (RFC 8200): an ICMPv6 error never grows past it.
inline constexpr std::size_t kIpv6MinimumMtu = 1280;

// ICMPv6 destination unreachable (RFC 4443 section 3.1) and the codes the capture sends.
namespace icmpv6 {
inline constexpr std::uint8_t destinationUnreachable = 1;
inline constexpr std::uint8_t administrativelyProhibited = 1;
inline constexpr std::uint8_t portUnreachable = 4;
} // namespace icmpv6

namespace tcp_flags {
inline constexpr std::uint8_t fin = 0x01;
inline constexpr std::uint8_t syn = 0x02;
inline constexpr std::uint8_t rst = 0x04;
inline constexpr std::uint8_t psh = 0x08;
inline constexpr std::uint8_t ack = 0x10;
inline constexpr std::uint8_t urg = 0x20;
inline constexpr std::uint8_t ece = 0x40;
inline constexpr std::uint8_t cwr = 0x80;
} // namespace tcp_flags

struct IpHeader {
    // Both of one family; the family is the packet's IP version.
    asio::ip::address source;
    asio::ip::address destination;
    std::uint8_t trafficClass = 0;    // IPv4 type of service, IPv6 traffic class
    std::uint32_t flowLabel = 0;      // IPv6 only, 20 bits
    std::uint16_t identification = 0; // IPv4 only
    bool dontFragment = false;        // IPv4 only
    bool reservedFlag = false;        // IPv4 only: the flag bit nobody may set, kept as found
    std::uint8_t hopLimit = 64;       // IPv4 TTL, IPv6 hop limit
    // The transport protocol (for IPv6 past the extension headers). Writing takes it from the
    // transport when that is TCP or UDP.
    std::uint8_t protocol = 0;
    // IPv6 with extension headers: the fixed header's next header, the first extension's type.
    std::uint8_t firstExtension = 0;
    std::uint16_t headerChecksum = 0; // IPv4 only, as found
    // IPv4 options (a multiple of 4 bytes, at most 40) or IPv6 extension headers (a multiple of
    // 8 bytes), verbatim.
    std::span<const std::uint8_t> options;
};

struct TcpHeader {
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    std::uint32_t acknowledgment = 0;
    std::uint8_t reservedBits = 0; // the four bits between the data offset and the flags
    std::uint8_t flags = 0;        // tcp_flags
    std::uint16_t window = 0;
    std::uint16_t checksum = 0;
    std::uint16_t urgentPointer = 0;
    std::span<const std::uint8_t> options; // a multiple of 4 bytes, at most 40
};

struct UdpHeader {
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint16_t checksum = 0; // zero: none (IPv4 only)
};

// Another protocol (ICMP and the like) is carried as the IP payload only.
using Transport = std::variant<std::monostate, TcpHeader, UdpHeader>;

struct Packet {
    IpHeader ip;
    Transport transport;
    // The transport's payload; the whole IP payload when the transport is neither TCP nor UDP.
    std::span<const std::uint8_t> payload;
    // Where the transport header starts; set by parsing, ignored by writing.
    std::size_t transportOffset = 0;
};

// One whole packet: its IP length must match the bytes given (a tun read is one packet).
Result<Packet> parsePacket(std::span<const std::uint8_t> bytes);

// The bytes writing takes; zero for a packet that cannot be written.
std::size_t packetSize(const Packet &packet);
// Writes the fields as held, checksums included, and gives the bytes written.
Result<std::size_t> writePacket(const Packet &packet, std::span<std::uint8_t> out);
// Writes the packet with its IPv4 header and TCP or UDP checksums computed from scratch.
Result<std::size_t> buildPacket(const Packet &packet, std::span<std::uint8_t> out);

// The ICMPv6 destination-unreachable error with `code` that refuses `offending` (one whole IPv6
// TCP or UDP packet), from its destination to its source, carrying as much of it as keeps the
// error within the minimum MTU, checksum computed. Gives the bytes written to `out`. Never about
// a packet from an unspecified or multicast source (RFC 4443 section 2.4).
Result<std::size_t> buildIcmpv6Unreachable(std::span<const std::uint8_t> offending, std::uint8_t code,
                                           std::span<std::uint8_t> out);

inline bool isTcp(const Packet &packet) {
    return std::holds_alternative<TcpHeader>(packet.transport);
}
inline bool isUdp(const Packet &packet) {
    return std::holds_alternative<UdpHeader>(packet.transport);
}

} // namespace brimlo::tun
