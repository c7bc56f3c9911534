#pragma once
// Every way a tunnel stream or node can fail, as std::error_code values of one category, so
// callers tell "wrong key" from "node unreachable" without reading message texts.

#include <system_error>

namespace brimlo::tunnel {

enum class TunnelErrc {
    unknownMethod = 1,      // cipher method name not supported
    authenticationFailed,   // a chunk or packet did not verify: wrong key or tampered bytes
    badChunkLength,         // a length field above 0x3FFF
    badAddress,             // the target address header is malformed
    truncated,              // the stream ended inside a salt or chunk
    closedWithoutReply,     // the node closed before sending anything back (typically a wrong key)
    noReply,                // the node sent nothing back in time (a wrong key, to a node that hides it)
    nodeUnreachable,        // the node did not accept a TCP connection
    targetUnreachable,      // the node could not reach the target
    timedOut,               // no progress within the idle or connect time-out
    packetTooShort,         // a datagram shorter than salt and tag
    replayedSalt,           // a session or datagram whose salt the node has seen before
};

const std::error_category &tunnelCategory();

inline std::error_code make_error_code(TunnelErrc code) {
    return {int(code), tunnelCategory()};
}

} // namespace brimlo::tunnel

template <>
struct std::is_error_code_enum<brimlo::tunnel::TunnelErrc> : std::true_type {};
