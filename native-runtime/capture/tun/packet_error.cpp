/*
 * Gives each PacketError a short text name.
 */
#include "capture/tun/packet_error.h"

namespace brimlo::tun {

const char *packetErrorName(PacketError error) {
    switch (error) {
    case PacketError::none: return "none";
    case PacketError::truncated: return "truncated";
    case PacketError::badVersion: return "bad IP version";
    case PacketError::badHeaderLength: return "bad header length";
    case PacketError::lengthMismatch: return "length mismatch";
    case PacketError::fragment: return "fragment";
    case PacketError::routingHeader: return "IPv6 routing header with segments left";
    case PacketError::notTcpOrUdp: return "neither TCP nor UDP";
    case PacketError::familyMismatch: return "address family mismatch";
    case PacketError::badOptions: return "bad options";
    case PacketError::tooLarge: return "too large";
    case PacketError::bufferTooSmall: return "buffer too small";
    case PacketError::notAnswerable: return "may not be answered with an ICMP error";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to PacketError;
    // every named error returns inside the switch.
    return "unknown";
}

} // namespace brimlo::tun
