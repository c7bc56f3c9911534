/*
 * Supplies the error category behind TunnelErrc and a message text for each code. Every call to
 * tunnelCategory() returns one function-local instance, so codes made anywhere share the category
 * that std::error_code compares by. A value outside the enum falls through to the generic text.
 */
#include "tunnel/tunnel_error.h"

#include <string>

namespace brimlo::tunnel {

namespace {

class TunnelCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "brimlo.tunnel"; }

    std::string message(int value) const override {
        switch (TunnelErrc(value)) {
        case TunnelErrc::unknownMethod:
            return "unsupported cipher method";
        case TunnelErrc::authenticationFailed:
            return "authentication failed (wrong key or altered data)";
        case TunnelErrc::badChunkLength:
            return "chunk length out of range";
        case TunnelErrc::badAddress:
            return "malformed target address";
        case TunnelErrc::truncated:
            return "stream ended inside a chunk";
        case TunnelErrc::closedWithoutReply:
            return "node closed the connection without a reply";
        case TunnelErrc::noReply:
            return "node sent no reply in time";
        case TunnelErrc::nodeUnreachable:
            return "node unreachable";
        case TunnelErrc::targetUnreachable:
            return "target unreachable";
        case TunnelErrc::timedOut:
            return "timed out";
        case TunnelErrc::packetTooShort:
            return "datagram too short";
        case TunnelErrc::replayedSalt:
            return "salt seen before (a replay)";
        }
        return "tunnel error";
    }
};

} // namespace

const std::error_category &tunnelCategory() {
    // A function-local static is created once, even when the first calls happen at the same time,
    // and every later call returns that same object.
    static const TunnelCategory category;
    return category;
}

} // namespace brimlo::tunnel
