#pragma once
// Packets as a tun device carries them, with checksums made by an independent script, for the
// packet codec's tests: one of each layout the codec knows.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimlo::testing {

struct PacketVector {
    const char *name;
    const char *hex;
    std::size_t transportOffset;
};

// 192.0.2.1:5353 -> 198.51.100.2:53, id 0x1234, DF, "brimlo".
inline constexpr PacketVector kIpv4Udp{
    "IPv4 UDP", "450000221234400040113c60c0000201c633640214e90035000ec62d6272696d6c6f", 20};
// 203.0.113.5:40000 -> 198.18.0.1:443 SYN, TOS 0x10, TTL 63, IP options NOP NOP NOP EOL, MSS 1460.
inline constexpr PacketVector kIpv4TcpOptions{
    "IPv4 TCP with options",
    "46100030000700003f067697cb007105c6120001010101009c4001bb01020304000000006002faf0f91a0000020405b4", 24};
// [2001:db8::1]:5353 -> [2001:db8::2]:53, traffic class 0xb8, flow label 0x12345, "brimlo!".
inline constexpr PacketVector kIpv6Udp{
    "IPv6 UDP",
    "6b812345000f114020010db800000000000000000000000120010db800000000000000000000000214e90035000f35ee6272696d6c6f2"
    "1",
    40};
// [fd00::1]:50000 -> [2001:db8::80]:80 PSH|ACK "hello", hop limit 255, behind a hop-by-hop header.
inline constexpr PacketVector kIpv6HopByHopTcp{
    "IPv6 hop-by-hop TCP",
    "60000000002100fffd00000000000000000000000000000120010db80000000000000000000000800600010400000000c350005000000"
    "3e8000007d0501802006f62000068656c6c6f",
    48};
// 198.18.0.1 -> 203.0.113.9 ICMP echo request: neither TCP nor UDP.
inline constexpr PacketVector kIpv4Icmp{"IPv4 ICMP", "4500001c00000000400178c4c6120001cb0071090800f7fc00000003", 20};

inline constexpr PacketVector kTransportVectors[] = {kIpv4Udp, kIpv4TcpOptions, kIpv6Udp, kIpv6HopByHopTcp};

// A big-endian 16-bit field of a packet.
inline std::uint16_t load16At(const std::vector<std::uint8_t> &bytes, std::size_t offset) {
    return std::uint16_t((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::vector<std::uint8_t> bytesOf(const char *hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

} // namespace brimlo::testing
