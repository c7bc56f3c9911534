/*
 * Rewrites each TCP segment read from the tun in place and says what to do with it. Segments from
 * the kernel listener are mapped back through the NAT table by their destination port. All others,
 * unless refused for aiming at the tun's own link, get a NAT port and are sent on to the listener.
 * buildReset makes the refusal segment.
 */
#include "capture/tun/tcp_redirect.h"

#include "capture/tun/endpoint_rewrite.h"

namespace brimlo::tun {

TcpVerdict redirectTcp(std::span<std::uint8_t> bytes, const Packet &packet, const RedirectEnds &ends, NatTable &nat,
                       NatTable::TimePoint now) {
    const auto &tcp = std::get<TcpHeader>(packet.transport);
    const bool reset = tcp.flags & tcp_flags::rst;
    const bool fin = tcp.flags & tcp_flags::fin;

    // With a flow from A:p to B:q on NAT port n, the client's segment becomes peer:n to
    // listener:listenerPort, and the listener's reply from listener:listenerPort to peer:n becomes
    // B:q to A:p.
    if (packet.ip.source == ends.listener && tcp.sourcePort == ends.listenerPort) {
        // The listener answering a redirected flow.
        if (packet.ip.destination != ends.peer)
            return TcpVerdict::drop;
        const std::optional<Flow> flow = nat.flowOf(tcp.destinationPort, now);
        if (!flow)
            return TcpVerdict::drop;
        // RST and FIN reach the NAT table before the rewrite, from the listener's side here and
        // from the client's side below.
        if (reset)
            nat.reset(tcp.destinationPort, now);
        else if (fin)
            nat.finished(tcp.destinationPort, NatTable::Side::listener, now);
        if (rewriteEndpoint(bytes, EndpointSide::source, flow->destination, flow->destinationPort) != PacketError::none
            || rewriteEndpoint(bytes, EndpointSide::destination, flow->source, flow->sourcePort) != PacketError::none)
            return TcpVerdict::drop;
        return TcpVerdict::write;
    }

    // The tun's own link is no destination: nothing listens on the peer address, but the
    // capture's DNS answers there (systemd-resolved is told to ask it).
    const bool peerDns = packet.ip.destination == ends.peer && tcp.destinationPort == 53;
    // A reset is never answered with a reset; it is dropped instead.
    if ((packet.ip.destination == ends.peer && !peerDns) || packet.ip.destination == ends.listener
        || packet.ip.source == ends.peer)
        return reset ? TcpVerdict::drop : TcpVerdict::refuse;

    const Flow flow{packet.ip.source, tcp.sourcePort, packet.ip.destination, tcp.destinationPort};
    // Only a bare SYN, without ACK or RST, is passed to portFor as opening.
    const bool opening = (tcp.flags & (tcp_flags::syn | tcp_flags::ack | tcp_flags::rst)) == tcp_flags::syn;
    const std::optional<std::uint16_t> port = nat.portFor(flow, opening, now);
    if (!port)
        return reset ? TcpVerdict::drop : TcpVerdict::refuse;
    if (reset)
        nat.reset(*port, now);
    else if (fin)
        nat.finished(*port, NatTable::Side::client, now);
    if (rewriteEndpoint(bytes, EndpointSide::source, ends.peer, *port) != PacketError::none
        || rewriteEndpoint(bytes, EndpointSide::destination, ends.listener, ends.listenerPort) != PacketError::none)
        return TcpVerdict::drop;
    return TcpVerdict::write;
}

Result<std::size_t> buildReset(const Packet &packet, std::span<std::uint8_t> out) {
    const auto &tcp = std::get<TcpHeader>(packet.transport);
    Packet reset;
    reset.ip.source = packet.ip.destination;
    reset.ip.destination = packet.ip.source;
    reset.ip.hopLimit = 64;
    reset.ip.protocol = kProtocolTcp;
    TcpHeader header;
    header.sourcePort = tcp.destinationPort;
    header.destinationPort = tcp.sourcePort;
    // With ACK set, the reset takes its sequence from the segment's acknowledgment; otherwise it
    // acknowledges all that the segment occupied, so a SYN with sequence 1000 and no payload gets
    // RST|ACK with acknowledgment 1001, wrapping modulo 2^32.
    if (tcp.flags & tcp_flags::ack) {
        header.sequence = tcp.acknowledgment;
        header.flags = tcp_flags::rst;
    } else {
        const std::uint32_t length = std::uint32_t(packet.payload.size()) + ((tcp.flags & tcp_flags::syn) ? 1 : 0)
                                   + ((tcp.flags & tcp_flags::fin) ? 1 : 0);
        header.acknowledgment = tcp.sequence + length;
        header.flags = tcp_flags::rst | tcp_flags::ack;
    }
    reset.transport = header;
    return buildPacket(reset, out);
}

} // namespace brimlo::tun
