// The tun packet codec on whatever a tun device might hand over. A packet that parses writes back
// byte for byte and builds to the bytes its checksums filled in make; its checksums then verify;
// a rewrite of its source or destination keeps valid checksums valid (and wrong ones wrong) and
// reads back as the endpoint written; an ICMPv6 error refusing it (IPv6 TCP or UDP only) parses,
// goes back whence the packet came, stays within the minimum MTU and verifies.

#include "capture/tun/endpoint_rewrite.h"
#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace brimlo::tun;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::uint16_t portOf(const Packet &packet, EndpointSide side) {
    const bool source = side == EndpointSide::source;
    if (const auto *tcp = std::get_if<TcpHeader>(&packet.transport))
        return source ? tcp->sourcePort : tcp->destinationPort;
    const auto &udp = std::get<UdpHeader>(packet.transport);
    return source ? udp.sourcePort : udp.destinationPort;
}

// An endpoint drawn from the packet's own bytes, so the fuzzer steers it too.
asio::ip::address otherAddress(const Packet &packet, std::uint8_t salt) {
    if (packet.ip.source.is_v4())
        return asio::ip::address_v4(packet.ip.destination.to_v4().to_uint() ^ (std::uint32_t(salt) * 0x01010101u));
    auto raw = packet.ip.destination.to_v6().to_bytes();
    for (auto &byte : raw)
        byte = std::uint8_t(byte ^ salt);
    return asio::ip::address_v6(raw);
}

void checkRefusal(std::span<const std::uint8_t> input, const Packet &packet) {
    std::vector<std::uint8_t> refusal(kIpv6MinimumMtu);
    const Result<std::size_t> size = buildIcmpv6Unreachable(input, icmpv6::administrativelyProhibited, refusal);
    const bool answerable = packet.ip.source.is_v6() && (isTcp(packet) || isUdp(packet))
        && !packet.ip.source.is_unspecified() && !packet.ip.source.to_v6().is_multicast();
    check(size.ok() == answerable);
    if (!size)
        return;
    refusal.resize(*size);
    check(checksumsValid(refusal));
    const Result<Packet> parsed = parsePacket(refusal);
    check(parsed.ok() && parsed->ip.protocol == kProtocolIcmpv6);
    check(parsed->ip.source == packet.ip.destination && parsed->ip.destination == packet.ip.source);
    check(std::equal(parsed->payload.begin() + kIcmpv6HeaderSize, parsed->payload.end(), input.begin()));
}

void checkRewrite(std::vector<std::uint8_t> bytes, const Packet &packet, std::uint8_t salt) {
    const bool wasValid = checksumsValid(bytes);
    const EndpointSide side = salt & 1 ? EndpointSide::source : EndpointSide::destination;
    const asio::ip::address address = otherAddress(packet, salt);
    const std::uint16_t port = std::uint16_t(portOf(packet, side) * 31u + salt);
    check(rewriteEndpoint(bytes, side, address, port) == PacketError::none);
    check(checksumsValid(bytes) == wasValid);
    const Result<Packet> again = parsePacket(bytes);
    check(again.ok());
    check((side == EndpointSide::source ? again->ip.source : again->ip.destination) == address);
    check(portOf(*again, side) == port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const Result<Packet> parsed = parsePacket(input);
    if (!parsed)
        return 0;
    const Packet &packet = *parsed;

    std::vector<std::uint8_t> written(size);
    const Result<std::size_t> writtenSize = writePacket(packet, written);
    check(writtenSize.ok() && *writtenSize == size && packetSize(packet) == size);
    check(std::equal(written.begin(), written.end(), input.begin()));

    std::vector<std::uint8_t> fixed(input.begin(), input.end());
    check(fillChecksums(fixed) == PacketError::none);
    check(checksumsValid(fixed));
    std::vector<std::uint8_t> built(size);
    check(buildPacket(packet, built).ok() && built == fixed);

    checkRefusal(input, packet);
    if (isTcp(packet) || isUdp(packet)) {
        const std::uint8_t salt = size > 0 ? data[size - 1] : 0;
        checkRewrite(fixed, packet, salt);
        checkRewrite(std::vector<std::uint8_t>(input.begin(), input.end()), packet, std::uint8_t(salt + 1));
    } else {
        check(rewriteEndpoint(fixed, EndpointSide::source, packet.ip.source, 1) == PacketError::notTcpOrUdp);
    }
    return 0;
}
