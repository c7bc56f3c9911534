// The tun packet codec: fields read from known packets, malformed packets refused, packets written
// back byte for byte, built packets whose checksums match an independent computation.

#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"
#include "support/reference_checksum.h"
#include "support/tun_packet_vectors.h"

#include <QTest>

#include <cstring>

using namespace brimlo::tun;
using namespace brimlo::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copying the bytes into a QByteArray lets QCOMPARE print the two sides of a mismatch.
QByteArray asQBytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The span covers strlen bytes, so the terminating NUL is not included.
std::span<const std::uint8_t> spanOf(const char *text) {
    return {reinterpret_cast<const std::uint8_t *>(text), std::strlen(text)};
}

// Returns 0 for a transport that is neither TCP nor UDP, so an ICMP packet reads as ports 0 and 0.
std::uint16_t portOf(const Packet &packet, bool source) {
    if (const auto *tcp = std::get_if<TcpHeader>(&packet.transport))
        return source ? tcp->sourcePort : tcp->destinationPort;
    if (const auto *udp = std::get_if<UdpHeader>(&packet.transport))
        return source ? udp->sourcePort : udp->destinationPort;
    return 0;
}

// A packet's stored checksums equal what the reference computes from its bytes.
bool matchesReference(const Bytes &bytes, std::size_t transportOffset) {
    // The version nibble tells the families apart.
    const bool v4 = (bytes[0] >> 4) == 4;
    if (v4 && !sameChecksum(load16At(bytes, 10), referenceIpv4HeaderChecksum(bytes)))
        return false;
    // IPv4 reads the protocol from byte 9. IPv6 reads the next-header byte 6 only when no
    // extension headers come before the transport, and otherwise takes the protocol to be TCP.
    const std::uint8_t protocol = v4 ? bytes[9] : (transportOffset == 40 ? bytes[6] : 6);
    // The checksum field is 16 bytes into TCP and 6 bytes into UDP, counted from the transport
    // offset the parser reported.
    const std::size_t field = transportOffset + (protocol == 6 ? 16 : 6);
    return sameChecksum(load16At(bytes, field), referenceTransportChecksum(bytes, transportOffset, protocol));
}

// The ICMP vector is added after the transport vectors, so the round-trip and truncation tests
// also cover a packet with no ports.
void addVectorRows() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("transportOffset");
    for (const PacketVector &vector : kTransportVectors)
        QTest::newRow(vector.name) << QByteArray(vector.hex) << int(vector.transportOffset);
    QTest::newRow(kIpv4Icmp.name) << QByteArray(kIpv4Icmp.hex) << int(kIpv4Icmp.transportOffset);
}

// The ports are fixed at 40000 and 53. The payload is kept as a view, so its storage must outlive
// the returned packet.
Packet udpPacket(const char *source, const char *destination, std::span<const std::uint8_t> payload) {
    Packet packet;
    packet.ip.source = asio::ip::make_address(source);
    packet.ip.destination = asio::ip::make_address(destination);
    packet.transport = UdpHeader{.sourcePort = 40000, .destinationPort = 53};
    packet.payload = payload;
    return packet;
}

} // namespace

class TunPacketCodecTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsKnownPackets_data() {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("sourcePort");
        QTest::addColumn<int>("destinationPort");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("hopLimit");
        QTest::addColumn<int>("ipOptions");
        // Each row lists the expected fields of one vector.
        QTest::addColumn<int>("tcpOptions"); // -1: not TCP
        QTest::addColumn<int>("tcpFlags");
        QTest::addColumn<QByteArray>("payload");
        // For IPv4 the time-to-live is checked through hopLimit.
        QTest::newRow("IPv4 UDP") << QByteArray(kIpv4Udp.hex) << "192.0.2.1" << "198.51.100.2" << 5353 << 53 << 17
                                  << 64 << 0 << -1 << 0 << QByteArray("brimlo");
        QTest::newRow("IPv4 TCP with options") << QByteArray(kIpv4TcpOptions.hex) << "203.0.113.5" << "198.18.0.1"
                                               << 40000 << 443 << 6 << 63 << 4 << 4 << int(tcp_flags::syn)
                                               << QByteArray();
        QTest::newRow("IPv6 UDP") << QByteArray(kIpv6Udp.hex) << "2001:db8::1" << "2001:db8::2" << 5353 << 53 << 17
                                  << 64 << 0 << -1 << 0 << QByteArray("brimlo!");
        // The 8-byte hop-by-hop extension header is counted in ipOptions, the way IPv4 options are
        // counted in the other rows.
        QTest::newRow("IPv6 hop-by-hop TCP") << QByteArray(kIpv6HopByHopTcp.hex) << "fd00::1" << "2001:db8::80"
                                             << 50000 << 80 << 6 << 255 << 8 << 0
                                             << int(tcp_flags::psh | tcp_flags::ack) << QByteArray("hello");
        // With no TCP or UDP layer, the whole ICMP message comes back as the payload, header
        // included, and both ports read as 0.
        QTest::newRow("IPv4 ICMP") << QByteArray(kIpv4Icmp.hex) << "198.18.0.1" << "203.0.113.9" << 0 << 0 << 1 << 64
                                   << 0 << -1 << 0 << QByteArray::fromHex("0800f7fc00000003");
    }
    void readsKnownPackets() {
        QFETCH(QByteArray, hex);
        const Bytes bytes = bytesOf(hex.constData());
        const Result<Packet> packet = parsePacket(bytes);
        QVERIFY2(packet.ok(), packetErrorName(packet.error()));
        // QTEST compares each value with the column of the same name in the current row.
        QTEST(QString::fromStdString(packet->ip.source.to_string()), "source");
        QTEST(QString::fromStdString(packet->ip.destination.to_string()), "destination");
        QTEST(int(portOf(*packet, true)), "sourcePort");
        QTEST(int(portOf(*packet, false)), "destinationPort");
        QTEST(int(packet->ip.protocol), "protocol");
        QTEST(int(packet->ip.hopLimit), "hopLimit");
        QTEST(int(packet->ip.options.size()), "ipOptions");
        const auto *tcp = std::get_if<TcpHeader>(&packet->transport);
        QTEST(tcp ? int(tcp->options.size()) : -1, "tcpOptions");
        QTEST(tcp ? int(tcp->flags) : 0, "tcpFlags");
        QTEST(asQBytes(packet->payload), "payload");
        QVERIFY(checksumsValid(bytes));
    }

    // The fields no row above looks at.
    void readsEveryHeaderField() {
        const Bytes v4 = bytesOf(kIpv4TcpOptions.hex);
        const Packet tcpPacket = *parsePacket(v4);
        QCOMPARE(tcpPacket.ip.trafficClass, 0x10);
        QCOMPARE(tcpPacket.ip.identification, 7);
        QVERIFY(!tcpPacket.ip.dontFragment);
        // headerChecksum is the value stored in the packet, read as it is and not recomputed.
        QCOMPARE(tcpPacket.ip.headerChecksum, 0x7697);
        const TcpHeader &tcp = std::get<TcpHeader>(tcpPacket.transport);
        QCOMPARE(tcp.sequence, 0x01020304u);
        QCOMPARE(tcp.acknowledgment, 0u);
        QCOMPARE(tcp.window, 64240);
        QCOMPARE(tcp.checksum, 0xf91a);
        QCOMPARE(asQBytes(tcp.options), QByteArray::fromHex("020405b4"));

        const Bytes udpV4 = bytesOf(kIpv4Udp.hex);
        const Packet udpPacket = *parsePacket(udpV4);
        QCOMPARE(udpPacket.ip.identification, 0x1234);
        QVERIFY(udpPacket.ip.dontFragment);
        QCOMPARE(std::get<UdpHeader>(udpPacket.transport).checksum, 0xc62d);

        const Bytes v6 = bytesOf(kIpv6Udp.hex);
        const Packet v6Packet = *parsePacket(v6);
        QCOMPARE(v6Packet.ip.trafficClass, 0xb8);
        QCOMPARE(v6Packet.ip.flowLabel, 0x12345u);
        // With no extension headers the transport starts right after the 40-byte fixed IPv6
        // header.
        QCOMPARE(v6Packet.transportOffset, std::size_t(40));

        const Bytes extended = bytesOf(kIpv6HopByHopTcp.hex);
        const Packet extendedPacket = *parsePacket(extended);
        // A first extension of 0 is the IPv6 hop-by-hop header. It adds 8 bytes, which puts the
        // transport at 48.
        QCOMPARE(extendedPacket.ip.firstExtension, 0);
        QCOMPARE(extendedPacket.transportOffset, std::size_t(48));
        QCOMPARE(std::get<TcpHeader>(extendedPacket.transport).acknowledgment, 2000u);
    }

    void writesParsedPacketsBackByteForByte_data() { addVectorRows(); }
    void writesParsedPacketsBackByteForByte() {
        QFETCH(QByteArray, hex);
        const Bytes bytes = bytesOf(hex.constData());
        const Result<Packet> packet = parsePacket(bytes);
        QVERIFY(packet.ok());
        QCOMPARE(packetSize(*packet), bytes.size());
        // The buffer is 16 bytes larger than needed and filled with 0xAA. This shows writePacket
        // does not need an exact fit and reports the size it used.
        Bytes written(bytes.size() + 16, 0xAA);
        const Result<std::size_t> size = writePacket(*packet, written);
        QVERIFY2(size.ok(), packetErrorName(size.error()));
        // Cutting the buffer to the reported size drops the 0xAA bytes that were not written, so
        // they cannot affect the hex comparison.
        written.resize(*size);
        QCOMPARE(asQBytes(written).toHex(), hex);
    }

    // Every shortened or lengthened copy of a good packet is refused without reading outside it
    // (the sanitizer build checks the reads).
    void refusesEveryTruncation_data() { addVectorRows(); }
    void refusesEveryTruncation() {
        QFETCH(QByteArray, hex);
        Bytes bytes = bytesOf(hex.constData());
        // Every prefix from zero bytes up to one byte short must be refused, whatever error each
        // length gives.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            const Bytes prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
            QVERIFY2(!parsePacket(prefix).ok(), qPrintable(QStringLiteral("length %1").arg(size)));
        }
        // A single trailing byte is enough for lengthMismatch, because the length the IP header
        // declares no longer equals the buffer size.
        bytes.push_back(0);
        QCOMPARE(parsePacket(bytes).error(), PacketError::lengthMismatch);
    }

    void refusesMalformedPackets_data() {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<int>("offset"); // a byte to overwrite, or -1
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        // Each row overwrites one byte of a good vector at offset and names the error expected.
        const auto row = [](const char *name, const PacketVector &base, int offset, int value, PacketError expected) {
            QTest::newRow(name) << QByteArray(base.hex) << offset << value << int(expected);
        };
        row("IP version 5", kIpv4Udp, 0, 0x55, PacketError::badVersion);
        // 0x44 keeps version 4 but sets a header length of 4 words, which is 16 bytes and under
        // the 20-byte minimum.
        row("IPv4 header of 16 bytes", kIpv4Udp, 0, 0x44, PacketError::badHeaderLength);
        row("IPv4 header longer than the packet", kIpv4Icmp, 0, 0x4F, PacketError::truncated);
        // This vector's total length is 0x22, which is 34 bytes: 20 of IPv4, 8 of UDP and the
        // 6-byte payload. Writing 0x23 or 0x21 puts the length one byte off either way.
        row("IPv4 total length too long", kIpv4Udp, 3, 0x23, PacketError::lengthMismatch);
        row("IPv4 total length too short", kIpv4Udp, 3, 0x21, PacketError::lengthMismatch);
        // Byte 6 holds the flags. 0x60 sets more-fragments next to don't-fragment, 0x01 at byte 7
        // gives a nonzero fragment offset, and 0xC0 sets only the reserved bit and don't-fragment,
        // which the parser accepts.
        row("IPv4 more fragments", kIpv4Udp, 6, 0x60, PacketError::fragment);
        row("IPv4 fragment offset", kIpv4Udp, 7, 0x01, PacketError::fragment);
        row("IPv4 reserved flag kept", kIpv4Udp, 6, 0xC0, PacketError::none);
        // This vector has a 24-byte IPv4 header, so byte 36 is the TCP data offset. 0x40 gives 16
        // bytes, under the minimum, and 0x70 gives 28 bytes, more than the 24-byte segment.
        row("TCP data offset of 16 bytes", kIpv4TcpOptions, 36, 0x40, PacketError::badHeaderLength);
        row("TCP data offset past the segment", kIpv4TcpOptions, 36, 0x70, PacketError::truncated);
        // Byte 25 is the low byte of the UDP length, 14 in the vector (8 plus 6). 0x0d is one byte
        // short, and 0x07 is smaller than the UDP header itself.
        row("UDP length too short", kIpv4Udp, 25, 0x0d, PacketError::lengthMismatch);
        row("UDP length below its header", kIpv4Udp, 25, 0x07, PacketError::lengthMismatch);
        // Relabelling the ICMP vector as UDP makes bytes 4 and 5 of its message, which are zero,
        // serve as the UDP length. Relabelling it as TCP leaves only 8 bytes for a 20-byte header.
        row("UDP length field zero", kIpv4Icmp, 9, 17, PacketError::lengthMismatch);
        row("TCP without room for its header", kIpv4Icmp, 9, 6, PacketError::truncated);
        // The payload length should be 15 (8 of UDP plus 7 of payload), so 16 claims more than is
        // present.
        row("IPv6 payload length too long", kIpv6Udp, 5, 0x10, PacketError::lengthMismatch);
        // Byte 40 is the next-header field of the hop-by-hop header, and 44 names a fragment
        // header after it. Byte 6 relabels that header as a routing header.
        row("IPv6 fragment header", kIpv6HopByHopTcp, 40, 44, PacketError::fragment);
        row("IPv6 routing header with segments left", kIpv6HopByHopTcp, 6, 43, PacketError::routingHeader);
        // Byte 41 is the hop-by-hop length in 8-byte units beyond the first. 0x10 gives 136 bytes,
        // past the 73-byte packet. 0x02 gives 24 bytes, which leaves only 9 bytes for a 20-byte
        // TCP header.
        row("IPv6 extension header past the packet", kIpv6HopByHopTcp, 41, 0x10, PacketError::truncated);
        row("IPv6 extension chain into a short TCP header", kIpv6HopByHopTcp, 41, 0x02, PacketError::truncated);
        // An unknown next-header value is not an error. The bytes that follow are kept as opaque
        // payload.
        row("IPv6 unknown next header carried as payload", kIpv6Udp, 6, 0x8F, PacketError::none);
    }
    void refusesMalformedPackets() {
        QFETCH(QByteArray, hex);
        QFETCH(int, offset);
        QFETCH(int, value);
        QFETCH(int, expected);
        Bytes bytes = bytesOf(hex.constData());
        // at() throws on an offset past the vector rather than writing out of bounds.
        bytes.at(std::size_t(offset)) = std::uint8_t(value);
        QCOMPARE(int(parsePacket(bytes).error()), expected);
    }

    void refusesShortIpv6Headers() {
        const Bytes v6 = bytesOf(kIpv6Udp.hex);
        // 39 bytes is one short of the fixed 40-byte IPv6 header, and the empty span must give the
        // same error.
        QCOMPARE(parsePacket(std::span(v6).first(39)).error(), PacketError::truncated);
        QCOMPARE(parsePacket(std::span(v6).first(0)).error(), PacketError::truncated);
    }

    void buildsPacketsAReceiverAccepts_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("IPv4 UDP") << "198.18.0.1" << "203.0.113.7" << false << QByteArray("a datagram");
        // The odd length makes the checksum pad a final lone byte, and the empty payload sums only
        // the headers.
        QTest::newRow("IPv4 UDP odd length") << "198.18.0.1" << "203.0.113.7" << false << QByteArray("odd");
        QTest::newRow("IPv4 UDP empty") << "198.18.0.1" << "203.0.113.7" << false << QByteArray();
        QTest::newRow("IPv4 TCP") << "203.0.113.7" << "198.18.0.1" << true << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("IPv6 UDP") << "fd42::1" << "2001:db8::7" << false << QByteArray(1400, 'x');
        QTest::newRow("IPv6 TCP") << "2001:db8::7" << "fd42::1" << true << QByteArray("seventeen bytes!!");
    }
    void buildsPacketsAReceiverAccepts() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, tcp);
        QFETCH(QByteArray, payload);
        // Twenty bytes of TCP options, a whole number of 32-bit words, which must come back
        // unchanged.
        const Bytes tcpOptions = bytesOf("020405b4010303070101080a0000000100000000");
        Packet packet;
        packet.ip.source = asio::ip::make_address(source.toStdString());
        packet.ip.destination = asio::ip::make_address(destination.toStdString());
        packet.ip.identification = 0x4242;
        packet.ip.dontFragment = true;
        packet.ip.hopLimit = 17;
        if (tcp)
            packet.transport = TcpHeader{.sourcePort = 443, .destinationPort = 51000, .sequence = 0xFFFFFFF0,
                                         .acknowledgment = 77, .flags = tcp_flags::syn | tcp_flags::ack,
                                         .window = 65535, .options = tcpOptions};
        else
            packet.transport = UdpHeader{.sourcePort = 53, .destinationPort = 40000};
        // The payload is a view of the QByteArray's storage, so that array must outlive the build.
        packet.payload = std::span(reinterpret_cast<const std::uint8_t *>(payload.constData()), std::size_t(payload.size()));

        Bytes bytes(packetSize(packet));
        const Result<std::size_t> size = buildPacket(packet, bytes);
        QVERIFY2(size.ok(), packetErrorName(size.error()));
        // A successful build writes exactly packetSize bytes.
        QCOMPARE(*size, bytes.size());
        QVERIFY(checksumsValid(bytes));
        const Result<Packet> parsed = parsePacket(bytes);
        QVERIFY(parsed.ok());
        // matchesReference sums the bytes on its own, so it does not share the codec's checksum
        // code.
        QVERIFY(matchesReference(bytes, parsed->transportOffset));
        QVERIFY(parsed->ip.source == packet.ip.source);
        QVERIFY(parsed->ip.destination == packet.ip.destination);
        QCOMPARE(parsed->ip.hopLimit, 17);
        QCOMPARE(portOf(*parsed, true), tcp ? 443 : 53);
        QCOMPARE(portOf(*parsed, false), tcp ? 51000 : 40000);
        QCOMPARE(asQBytes(parsed->payload), payload);
        if (tcp) {
            const TcpHeader &header = std::get<TcpHeader>(parsed->transport);
            // A sequence number close to 2^32 checks that the full 32-bit value is written and
            // read.
            QCOMPARE(header.sequence, 0xFFFFFFF0u);
            QCOMPARE(header.flags, tcp_flags::syn | tcp_flags::ack);
            QCOMPARE(asQBytes(header.options), asQBytes(tcpOptions));
        }
    }

    void buildsIcmpv6Unreachable_data() {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<int>("code");
        QTest::newRow("UDP, administratively prohibited") << false << 21 << int(icmpv6::administrativelyProhibited);
        QTest::newRow("UDP, port unreachable") << false << 0 << int(icmpv6::portUnreachable);
        QTest::newRow("TCP, odd length") << true << 3 << int(icmpv6::administrativelyProhibited);
        // A 4000-byte payload makes the refused packet longer than the IPv6 minimum MTU, so only
        // its first part can be quoted.
        QTest::newRow("UDP past the minimum MTU: quoted in part") << false << 4000 << int(icmpv6::administrativelyProhibited);
    }
    // The error goes from the refused packet's destination to its source, quotes it from its
    // first byte within 1280 bytes in all, and carries the checksum an independent sum gives.
    void buildsIcmpv6Unreachable() {
        QFETCH(bool, tcp);
        QFETCH(int, payloadSize);
        QFETCH(int, code);
        const Bytes payload(std::size_t(payloadSize), 0xA5);
        Packet packet;
        packet.ip.source = asio::ip::make_address("fdb7:9e31:c24a::1");
        packet.ip.destination = asio::ip::make_address("2001:db8::80");
        if (tcp)
            packet.transport = TcpHeader{.sourcePort = 41000, .destinationPort = 443, .flags = tcp_flags::syn, .options = {}};
        else
            packet.transport = UdpHeader{.sourcePort = 41000, .destinationPort = 7};
        packet.payload = payload;
        Bytes offending(packetSize(packet));
        QVERIFY(buildPacket(packet, offending).ok());

        // The output buffer has room for the largest IP packet, so buffer size is never what
        // limits the error's length.
        Bytes error(kMaxIpLength);
        const Result<std::size_t> size = buildIcmpv6Unreachable(offending, std::uint8_t(code), error);
        QVERIFY2(size.ok(), packetErrorName(size.error()));
        error.resize(*size);
        // 48 is the 40-byte IPv6 header plus the 8-byte ICMPv6 header. A UDP packet with a 21-byte
        // payload is 69 bytes, giving a 117-byte error, while the 4048-byte one is cut to 1280.
        QCOMPARE(error.size(), std::min<std::size_t>(kIpv6MinimumMtu, 48 + offending.size()));
        const Result<Packet> parsed = parsePacket(error);
        QVERIFY2(parsed.ok(), packetErrorName(parsed.error()));
        QVERIFY(parsed->ip.source == packet.ip.destination);
        QVERIFY(parsed->ip.destination == packet.ip.source);
        QCOMPARE(parsed->ip.protocol, kProtocolIcmpv6);
        QCOMPARE(parsed->payload[0], icmpv6::destinationUnreachable);
        QCOMPARE(int(parsed->payload[1]), code);
        // Bytes 44 to 47, after the type, code and checksum, must be zero.
        QCOMPARE(int(load16At(error, 44)), 0); // the unused word
        QCOMPARE(int(load16At(error, 46)), 0);
        // The quote must be the refused packet's first bytes, exactly as many as fit after the 48
        // bytes of headers.
        QCOMPARE(asQBytes(parsed->payload.subspan(8)), asQBytes(std::span(offending).first(error.size() - 48)));
        // The ICMPv6 checksum sits at bytes 42 and 43, and it is compared with an independent sum
        // that includes the IPv6 pseudo-header.
        QVERIFY(sameChecksum(load16At(error, 42), referenceTransportChecksum(error, 40, kProtocolIcmpv6)));
        QVERIFY(checksumsValid(error));
        // Flipping one bit of the quote must break the checksum, which shows the quote is covered
        // by it.
        error.back() ^= 0x01;
        QVERIFY(!checksumsValid(error));
    }

    // Byte for byte what an independent construction (RFC 4443 by hand) gives for one datagram.
    void icmpv6UnreachableKnownAnswer() {
        const Bytes offending = bytesOf("60000000000c1140fdb79e31c24a0000000000000000000120010db8000000000000000000000080"
                                        "a0280007000cf46770696e67");
        Bytes expected = bytesOf("60000000003c3aff20010db8000000000000000000000080fdb79e31c24a0000000000000000"
                                 "0001010100eb00000000");
        // The expected answer is the prepared IPv6 and ICMPv6 headers followed by the whole
        // offending datagram, which is short enough to be quoted in full.
        expected.insert(expected.end(), offending.begin(), offending.end());
        Bytes out(kMaxIpLength);
        const Result<std::size_t> size = buildIcmpv6Unreachable(offending, icmpv6::administrativelyProhibited, out);
        QVERIFY(size.ok());
        out.resize(*size);
        QCOMPARE(asQBytes(out).toHex(), asQBytes(expected).toHex());
    }

    void refusesIcmpv6UnreachableItMayNotSend() {
        Bytes out(kMaxIpLength);
        const auto refusal = [&](const Bytes &offending, std::span<std::uint8_t> room) {
            return buildIcmpv6Unreachable(offending, icmpv6::administrativelyProhibited, room).error();
        };
        // The error is refused for an IPv4 packet, for a two-byte fragment, and for a 60-byte
        // room. That room cannot hold 48 bytes of headers plus a quote of the 55-byte packet.
        QCOMPARE(refusal(bytesOf(kIpv4Udp.hex), out), PacketError::familyMismatch);
        QCOMPARE(refusal(Bytes{0x60, 0}, out), PacketError::truncated);
        QCOMPARE(refusal(bytesOf(kIpv6Udp.hex), std::span(out).first(60)), PacketError::bufferTooSmall);
        // Never an error about ICMPv6 itself (an error about an error could loop).
        Bytes icmp = bytesOf(kIpv6Udp.hex);
        // Byte 6 is the next-header field. Setting it to ICMPv6 makes the packet an ICMPv6
        // message.
        icmp[6] = kProtocolIcmpv6;
        QCOMPARE(refusal(icmp, out), PacketError::notTcpOrUdp);
        // Nor to a multicast or unspecified source.
        for (const char *source : {"ff02::1", "::"}) {
            Bytes from = bytesOf(kIpv6Udp.hex);
            const auto address = asio::ip::make_address_v6(source).to_bytes();
            // Bytes 8 to 23 hold the IPv6 source address, which is overwritten with the multicast
            // or unspecified address.
            std::copy(address.begin(), address.end(), from.begin() + 8);
            QCOMPARE(refusal(from, out), PacketError::notAnswerable);
        }
    }

    void refusesPacketsItCannotBuild() {
        // Six bytes is not a whole number of 32-bit words, and 44 is more than the 40 bytes of
        // options an IPv4 header can hold. The 41 TCP options fail on both counts.
        const Bytes sixBytes(6, 1), fortyFourBytes(44, 1), fortyOneBytes(41, 1);
        const Bytes big(kMaxIpLength, 0);
        Bytes out(kMaxIpLength + 64);
        Packet mixed = udpPacket("198.18.0.1", "2001:db8::1", {});
        QCOMPARE(buildPacket(mixed, out).error(), PacketError::familyMismatch);
        Packet oddOptions = udpPacket("198.18.0.1", "203.0.113.7", {});
        oddOptions.ip.options = sixBytes;
        QCOMPARE(buildPacket(oddOptions, out).error(), PacketError::badOptions);
        oddOptions.ip.options = fortyFourBytes;
        QCOMPARE(buildPacket(oddOptions, out).error(), PacketError::badOptions);
        Packet tcp = udpPacket("198.18.0.1", "203.0.113.7", {});
        tcp.transport = TcpHeader{.options = fortyOneBytes};
        QCOMPARE(buildPacket(tcp, out).error(), PacketError::badOptions);

        // IPv4 counts its header in the 65535-byte limit, IPv6 does not.
        Packet largest = udpPacket("198.18.0.1", "203.0.113.7", std::span(big).first(kMaxIpLength - 28));
        QCOMPARE(*buildPacket(largest, out), kMaxIpLength);
        largest.payload = std::span(big).first(kMaxIpLength - 27);
        QCOMPARE(buildPacket(largest, out).error(), PacketError::tooLarge);
        // IPv6 counts only the 8 bytes of UDP plus the payload in its length field. This payload
        // makes that kMaxIpLength, and the total is 40 bytes more.
        largest = udpPacket("fd42::1", "2001:db8::7", std::span(big).first(kMaxIpLength - 8));
        QCOMPARE(*buildPacket(largest, out), kMaxIpLength + 40);
        QVERIFY(checksumsValid(std::span(out).first(kMaxIpLength + 40)));
        // A payload of kMaxIpLength bytes pushes the IPv6 payload length 8 bytes past the limit.
        largest.payload = big;
        QCOMPARE(buildPacket(largest, out).error(), PacketError::tooLarge);

        const Packet small = udpPacket("198.18.0.1", "203.0.113.7", spanOf("payload"));
        // A buffer one byte short of packetSize must be refused, never partly written.
        Bytes tight(packetSize(small) - 1);
        QCOMPARE(buildPacket(small, tight).error(), PacketError::bufferTooSmall);
    }

    // Zero in the UDP checksum means "none", so a sum that comes out zero is sent as 0xFFFF.
    void udpChecksumNeverZero() {
        Bytes payload = {0x12, 0x34, 0, 0};
        Packet packet = udpPacket("198.18.0.1", "203.0.113.7", payload);
        Bytes bytes(packetSize(packet));
        QVERIFY(buildPacket(packet, bytes).ok());
        // Putting the checksum found into the payload's last word makes the sum all ones.
        payload[2] = bytes[26];
        payload[3] = bytes[27];
        QVERIFY(buildPacket(packet, bytes).ok());
        // The all-ones form is stored instead, because an all-zero field would mean "no checksum".
        QCOMPARE(load16At(bytes, 26), 0xFFFF);
        QVERIFY(checksumsValid(bytes));
    }

    void udpChecksumZeroMeansNoneOnlyForIpv4() {
        Bytes v4 = bytesOf(kIpv4Udp.hex);
        // An IPv4 UDP checksum of zero means none and passes.
        v4[26] = v4[27] = 0;
        QVERIFY(checksumsValid(v4));
        Bytes v6 = bytesOf(kIpv6Udp.hex);
        // An IPv6 UDP checksum sits at bytes 46 and 47, and zero there fails, because IPv6 UDP has
        // no "no checksum" form.
        v6[46] = v6[47] = 0;
        QVERIFY(!checksumsValid(v6));
    }

    // A flipped bit anywhere a checksum covers is caught: the IPv4 header, the pseudo-header's
    // addresses and lengths, the transport header and its payload.
    void detectsCorruption_data() {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<int>("transportOffset");
        for (const PacketVector &vector : kTransportVectors)
            QTest::newRow(vector.name) << QByteArray(vector.hex) << int(vector.transportOffset);
    }
    void detectsCorruption() {
        QFETCH(QByteArray, hex);
        QFETCH(int, transportOffset);
        const Bytes bytes = bytesOf(hex.constData());
        QVERIFY(checksumsValid(bytes));
        const bool v6 = (bytes[0] >> 4) == 6;
        // Each byte gets bit 0x04 flipped in a fresh copy. For IPv4 every byte is checked, since
        // the header checksum covers the header and the transport checksum covers the rest.
        for (std::size_t index = 0; index < bytes.size(); ++index) {
            // Not covered by any IPv6 checksum: version, class, flow label, hop limit, extensions.
            const bool uncovered = v6 && (index < 4 || index == 6 || index == 7 ||
                                          (index >= 40 && index < std::size_t(transportOffset)));
            if (uncovered)
                continue;
            Bytes corrupted = bytes;
            // One flipped bit always changes the 16-bit ones-complement sum, so any covered byte
            // must be caught.
            corrupted[index] ^= 0x04;
            QVERIFY2(!checksumsValid(corrupted), qPrintable(QStringLiteral("byte %1").arg(index)));
        }
    }
};

// The codec tests also run without a Qt application object, since none of them needs one.
QTEST_APPLESS_MAIN(TunPacketCodecTest)
#include "tst_tun_packet_codec.moc"
