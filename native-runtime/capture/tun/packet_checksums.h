#pragma once
// The checksums a packet carries, computed over the whole packet: the IPv4 header checksum and
// the TCP, UDP or ICMPv6 checksum with its pseudo-header (RFC 793, RFC 768, RFC 8200 section
// 8.1, RFC 4443 section 2.3).

#include "capture/tun/packet_error.h"

#include <cstdint>
#include <span>

namespace brimlo::tun {

// Computes every checksum of a well-formed packet from scratch and stores it. A UDP checksum
// that comes out zero is sent as 0xFFFF (zero means "none").
PacketError fillChecksums(std::span<std::uint8_t> packet);

// Whether the packet parses and its checksums verify as a receiver checks them. An IPv4 UDP
// checksum of zero means none and passes; an IPv6 one does not.
bool checksumsValid(std::span<const std::uint8_t> packet);

} // namespace brimlo::tun
