#pragma once
// The packet side of TCP termination ("system stack"): a client's segment read from the tun is
// rewritten to the kernel listener on the tun's own address, as if from the tun's peer address
// at the flow's NAT port; the listener's segments are rewritten back, as if from the original
// destination. The kernel's own TCP does the rest. Segments that have no flow to belong to are
// answered with a reset, so a client learns at once instead of retrying into silence.

#include "capture/tun/nat_table.h"
#include "capture/tun/packet.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <span>

namespace brimlo::tun {

// One family's ends of the redirection.
struct RedirectEnds {
    asio::ip::address listener;     // the tun's own address, where the kernel listener is bound
    asio::ip::address peer;         // the other address of the tun's link: redirected flows come from it
    std::uint16_t listenerPort = 0;
};

enum class TcpVerdict : std::uint8_t {
    write,  // the packet was rewritten in place: write it back to the tun
    refuse, // answer the client with a reset (buildReset)
    drop,
};

// `packet` is `bytes` parsed, a TCP segment of the family of `ends`.
TcpVerdict redirectTcp(std::span<std::uint8_t> bytes, const Packet &packet, const RedirectEnds &ends, NatTable &nat,
                       NatTable::TimePoint now);

// The reset that refuses `packet` (RFC 793 "Reset Generation"), from its destination to its
// source. Gives the bytes written to `out`.
Result<std::size_t> buildReset(const Packet &packet, std::span<std::uint8_t> out);

} // namespace brimlo::tun
