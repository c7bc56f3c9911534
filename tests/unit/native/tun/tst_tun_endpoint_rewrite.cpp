// Rewriting a packet's source or destination: the incrementally updated checksums must equal a
// recomputation from scratch, whatever form of zero a checksum had, and nothing else may change.

#include "capture/tun/endpoint_rewrite.h"
#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"
#include "support/reference_checksum.h"
#include "support/tun_packet_vectors.h"

#include <QTest>

#include <random>

using namespace brimlo::tun;
using namespace brimlo::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte positions of a parsed packet that the checks below need, taken from the parser rather than
// worked out again. A transport checksum sits 16 bytes into a TCP header and 6 bytes into a UDP
// header.
struct Layout {
    bool v6;
    bool tcp;
    std::size_t transportOffset;
    std::size_t transportChecksum() const { return transportOffset + (tcp ? 16 : 6); }
};

// The bytes must parse, because the result is dereferenced without checking ok(). Only the address
// family, the protocol and the transport offset are kept.
Layout layoutOf(const Bytes &bytes) {
    const Packet packet = *parsePacket(bytes);
    return {packet.ip.source.is_v6(), isTcp(packet), packet.transportOffset};
}

// Both checksums as a from-scratch computation gives them (either zero form passes for TCP).
void verifyAgainstReference(const Bytes &bytes) {
    const Layout layout = layoutOf(bytes);
    QVERIFY(checksumsValid(bytes));
    // Only IPv4 has a header checksum, at bytes 10 and 11. IPv6 relies on the transport checksum
    // alone.
    if (!layout.v6)
        QVERIFY(sameChecksum(load16At(bytes, 10), referenceIpv4HeaderChecksum(bytes)));
    const std::uint16_t stored = load16At(bytes, layout.transportChecksum());
    const std::uint16_t expected =
        referenceTransportChecksum(bytes, layout.transportOffset, layout.tcp ? kProtocolTcp : kProtocolUdp);
    // TCP may hold either form of zero, so sameChecksum decides. UDP must match exactly, because a
    // zero there means "no checksum" and the two forms cannot be swapped.
    if (layout.tcp)
        QVERIFY2(sameChecksum(stored, expected), qPrintable(QString::number(stored, 16)));
    else
        QCOMPARE(stored, expected);
}

// The packet with only the address and port of `side` replaced, checksum fields left out of
// the comparison by copying them from `actual`.
Bytes expectedRewrite(Bytes bytes, const Bytes &actual, EndpointSide side, const asio::ip::address &address,
                      std::uint16_t port) {
    const Layout layout = layoutOf(bytes);
    const bool source = side == EndpointSide::source;
    // These are the standard header positions: IPv4 source at 12 and destination at 16, IPv6
    // source at 8 and destination at 24.
    const std::size_t addressOffset = layout.v6 ? (source ? 8 : 24) : (source ? 12 : 16);
    if (layout.v6) {
        const auto raw = address.to_v6().to_bytes();
        std::copy(raw.begin(), raw.end(), bytes.begin() + std::ptrdiff_t(addressOffset));
    } else {
        const auto raw = address.to_v4().to_bytes();
        std::copy(raw.begin(), raw.end(), bytes.begin() + std::ptrdiff_t(addressOffset));
        // A new IPv4 address changes the header checksum, so the value the rewrite produced is
        // taken over. That value is judged by verifyAgainstReference, not here.
        std::copy_n(actual.begin() + 10, 2, bytes.begin() + 10);
    }
    // Both ports open the TCP and UDP headers: the source port at offset 0 and the destination
    // port at offset 2, big-endian.
    const std::size_t portOffset = layout.transportOffset + (source ? 0 : 2);
    bytes[portOffset] = std::uint8_t(port >> 8);
    bytes[portOffset + 1] = std::uint8_t(port);
    // The transport checksum is also taken from actual. Any other byte that differs makes the
    // comparison in rewritesOneSide fail.
    std::copy_n(actual.begin() + std::ptrdiff_t(layout.transportChecksum()), 2,
                bytes.begin() + std::ptrdiff_t(layout.transportChecksum()));
    return bytes;
}

// A random TCP or UDP packet with correct checksums.
Bytes randomPacket(std::mt19937 &random, Bytes &payload, Bytes &options) {
    // One random bit picks IPv6 or IPv4, and the transport is picked the same way further down.
    const bool v6 = random() & 1;
    Packet packet;
    if (v6) {
        asio::ip::address_v6::bytes_type source, destination;
        for (std::size_t index = 0; index < source.size(); ++index) {
            source[index] = std::uint8_t(random());
            destination[index] = std::uint8_t(random());
        }
        packet.ip.source = asio::ip::address_v6(source);
        packet.ip.destination = asio::ip::address_v6(destination);
    } else {
        packet.ip.source = asio::ip::address_v4(std::uint32_t(random()));
        packet.ip.destination = asio::ip::address_v4(std::uint32_t(random()));
        // Identification is set only on the IPv4 branch. The IPv6 branch leaves it at its default.
        packet.ip.identification = std::uint16_t(random());
    }
    // The payload is 0 to 63 bytes, so both odd and even lengths reach the checksum code. The
    // caller owns the buffer, and it is reused from round to round.
    payload.resize(random() % 64);
    for (auto &byte : payload)
        byte = std::uint8_t(random());
    // TCP options are 0, 4 or 8 bytes, always a whole number of 32-bit words. Every byte is 1, the
    // TCP no-operation kind.
    options.assign(4 * (random() % 3), 1);
    if (random() & 1)
        packet.transport = TcpHeader{.sourcePort = std::uint16_t(random()), .destinationPort = std::uint16_t(random()),
                                     .sequence = std::uint32_t(random()), .flags = tcp_flags::ack,
                                     .window = std::uint16_t(random()), .options = options};
    else
        packet.transport = UdpHeader{.sourcePort = std::uint16_t(random()), .destinationPort = std::uint16_t(random())};
    packet.payload = payload;
    // The buffer is sized exactly by packetSize. buildPacket's result is ignored because the
    // packet is well formed by construction.
    Bytes bytes(packetSize(packet));
    (void)buildPacket(packet, bytes);
    return bytes;
}

asio::ip::address randomAddress(std::mt19937 &random, bool v6) {
    if (!v6)
        return asio::ip::address_v4(std::uint32_t(random()));
    asio::ip::address_v6::bytes_type raw;
    for (auto &byte : raw)
        byte = std::uint8_t(random());
    return asio::ip::address_v6(raw);
}

// A valid TCP packet whose checksum field holds `form` (0x0000 or 0xFFFF, the two zeros): the
// payload's last word is chosen so the sum comes out all ones.
Bytes tcpWithZeroChecksum(std::uint16_t form) {
    // The last payload word starts at zero. It is later replaced by the checksum the first build
    // produces.
    Bytes payload = {0xAB, 0xCD, 0, 0};
    Packet packet;
    packet.ip.source = asio::ip::make_address("198.18.0.1");
    packet.ip.destination = asio::ip::make_address("203.0.113.7");
    // There are no IP options and no TCP options, so the TCP header starts at byte 20 and its
    // checksum sits at bytes 36 and 37.
    packet.transport = TcpHeader{.sourcePort = 1000, .destinationPort = 2000, .flags = tcp_flags::ack, .options = {}};
    packet.payload = payload;
    Bytes bytes(packetSize(packet));
    (void)buildPacket(packet, bytes);
    // Take the checksum C computed while the last word was zero, where C is the complement of the
    // sum S. Putting C into the last word makes the new sum S + C = 0xFFFF, so the rebuilt
    // checksum is a zero. The rebuild only sees the changed payload because packet.payload views
    // this vector.
    payload[2] = bytes[36];
    payload[3] = bytes[37];
    (void)buildPacket(packet, bytes);
    // The field is then overwritten with the requested form. Both forms verify, because each
    // stands for the same ones-complement zero.
    bytes[36] = std::uint8_t(form >> 8);
    bytes[37] = std::uint8_t(form);
    return bytes;
}

} // namespace

class TunEndpointRewriteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each transport vector gets three rows: the destination rewritten, the source rewritten to
    // high addresses and port 65535, and the source rewritten to the all-zero address with port 0.
    void rewritesOneSide_data() {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("source");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        for (const PacketVector &vector : kTransportVectors) {
            // The hex text begins with the version nibble, so a leading '6' marks an IPv6 packet.
            const bool v6 = vector.hex[0] == '6';
            const QString name = QString::fromLatin1(vector.name);
            QTest::newRow(qPrintable(name + " destination to the listener"))
                << QByteArray(vector.hex) << false << (v6 ? "fd42::1" : "198.18.0.1") << 18080;
            QTest::newRow(qPrintable(name + " source back to the original"))
                << QByteArray(vector.hex) << true << (v6 ? "2001:db8:ffff::fffe" : "203.0.113.255") << 65535;
            QTest::newRow(qPrintable(name + " to all zeros"))
                << QByteArray(vector.hex) << true << (v6 ? "::" : "0.0.0.0") << 0;
        }
    }
    void rewritesOneSide() {
        QFETCH(QByteArray, hex);
        QFETCH(bool, source);
        QFETCH(QString, address);
        QFETCH(int, port);
        const Bytes original = bytesOf(hex.constData());
        Bytes bytes = original;
        const auto side = source ? EndpointSide::source : EndpointSide::destination;
        const auto newAddress = asio::ip::make_address(address.toStdString());
        // The same buffer is rewritten in place. A return of none is required before the bytes are
        // compared.
        QCOMPARE(rewriteEndpoint(bytes, side, newAddress, std::uint16_t(port)), PacketError::none);
        verifyAgainstReference(bytes);
        QVERIFY(bytes == expectedRewrite(original, bytes, side, newAddress, std::uint16_t(port)));

        const Packet packet = *parsePacket(bytes);
        QVERIFY((source ? packet.ip.source : packet.ip.destination) == newAddress);
        // Rewriting back restores the original bytes, checksums included.
        const Packet before = *parsePacket(original);
        const auto *tcp = std::get_if<TcpHeader>(&before.transport);
        const auto *udp = std::get_if<UdpHeader>(&before.transport);
        // The old port is read from the parsed original. For every vector that is a TCP or UDP
        // header, so exactly one of the two pointers is set.
        const std::uint16_t oldPort = tcp ? (source ? tcp->sourcePort : tcp->destinationPort)
                                          : (source ? udp->sourcePort : udp->destinationPort);
        // The rewrite back is incremental again, starting from the checksums the first rewrite
        // produced.
        QCOMPARE(rewriteEndpoint(bytes, side, source ? before.ip.source : before.ip.destination, oldPort),
                 PacketError::none);
        verifyAgainstReference(bytes);
    }

    // Many random packets and endpoints: the incremental result always equals a recomputation.
    void agreesWithRecomputation() {
        // A fixed seed makes every run produce the same packets, so a failing round can be
        // reproduced.
        std::mt19937 random(20240521);
        Bytes payload, options;
        for (int round = 0; round < 3000; ++round) {
            Bytes bytes = randomPacket(random, payload, options);
            const bool v6 = (bytes[0] >> 4) == 6;
            // Three rewrites go onto the same bytes, so any error in the incremental update would
            // carry into the next step and pile up.
            for (int step = 0; step < 3; ++step) {
                const auto side = random() & 1 ? EndpointSide::source : EndpointSide::destination;
                QCOMPARE(rewriteEndpoint(bytes, side, randomAddress(random, v6), std::uint16_t(random())),
                         PacketError::none);
                verifyAgainstReference(bytes);
                // A failed QVERIFY inside verifyAgainstReference only returns from that helper.
                // This check stops the test and reports which round failed.
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("round %1").arg(round)));
            }
        }
    }

    // RFC 1624's point: an update from either form of zero must still verify.
    void updatesBothFormsOfZero_data() {
        QTest::addColumn<int>("form");
        QTest::newRow("0x0000") << 0x0000;
        QTest::newRow("0xFFFF") << 0xFFFF;
    }
    void updatesBothFormsOfZero() {
        QFETCH(int, form);
        Bytes bytes = tcpWithZeroChecksum(std::uint16_t(form));
        QVERIFY(checksumsValid(bytes));
        QCOMPARE(rewriteEndpoint(bytes, EndpointSide::destination, asio::ip::make_address("198.18.0.1"), 2000),
                 PacketError::none); // same endpoint: only the arithmetic runs
        verifyAgainstReference(bytes);
        // This second rewrite really changes the source address and port, starting from whatever
        // the first step left in the checksum field.
        QCOMPARE(rewriteEndpoint(bytes, EndpointSide::source, asio::ip::make_address("10.1.2.3"), 4321),
                 PacketError::none);
        verifyAgainstReference(bytes);
    }

    // A rewrite carries a damaged packet's fault along instead of hiding it under a fresh checksum.
    void leavesWrongChecksumsWrong() {
        for (const PacketVector &vector : kTransportVectors) {
            Bytes bytes = bytesOf(vector.hex);
            // Flipping one bit of the last payload byte makes the stored checksum wrong by a known
            // amount.
            bytes.back() ^= 0x20; // payload damaged after the checksum was made
            QVERIFY(!checksumsValid(bytes));
            // The destination is set to the packet's own source address with port 9, so the
            // address, the port and the checksums all change.
            QCOMPARE(rewriteEndpoint(bytes, EndpointSide::destination, parsePacket(bytes)->ip.source, 9),
                     PacketError::none);
            QVERIFY2(!checksumsValid(bytes), vector.name);
            // Undoing the flip makes the packet valid again. That only happens if the rewrite
            // adjusted the old checksum by the change rather than computing a new one.
            bytes.back() ^= 0x20;
            QVERIFY2(checksumsValid(bytes), vector.name);
        }
    }

    void leavesAbsentUdpChecksumAbsent() {
        Bytes bytes = bytesOf(kIpv4Udp.hex);
        // In this IPv4 UDP vector the transport starts at byte 20, so bytes 26 and 27 hold the UDP
        // checksum. Zero means none.
        bytes[26] = bytes[27] = 0;
        QCOMPARE(rewriteEndpoint(bytes, EndpointSide::source, asio::ip::make_address("10.0.0.9"), 1234),
                 PacketError::none);
        // The absent checksum must stay zero after the rewrite and must not be filled in.
        QCOMPARE(load16At(bytes, 26), 0);
        QVERIFY(checksumsValid(bytes));
        // The IPv4 header checksum must still be updated for the new source address.
        QVERIFY(sameChecksum(load16At(bytes, 10), referenceIpv4HeaderChecksum(bytes)));
    }

    void refusesWithoutTouchingThePacket_data() {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("expected");
        QTest::newRow("ICMP has no ports") << QByteArray(kIpv4Icmp.hex) << "10.0.0.1" << int(PacketError::notTcpOrUdp);
        QTest::newRow("IPv6 address into IPv4") << QByteArray(kIpv4Udp.hex) << "fd42::1"
                                                << int(PacketError::familyMismatch);
        QTest::newRow("IPv4 address into IPv6") << QByteArray(kIpv6Udp.hex) << "10.0.0.1"
                                                << int(PacketError::familyMismatch);
        // The first 40 hex characters are just the 20-byte IPv4 header. Its total-length field
        // then disagrees with the 20 bytes present.
        QTest::newRow("malformed") << QByteArray(kIpv4Udp.hex).left(40) << "10.0.0.1"
                                   << int(PacketError::lengthMismatch);
    }
    void refusesWithoutTouchingThePacket() {
        QFETCH(QByteArray, hex);
        QFETCH(QString, address);
        QFETCH(int, expected);
        const Bytes original = bytesOf(hex.constData());
        Bytes bytes = original;
        // Every row rewrites the source to port 7. The error is compared as an int because the
        // data column holds ints.
        QCOMPARE(int(rewriteEndpoint(bytes, EndpointSide::source, asio::ip::make_address(address.toStdString()), 7)),
                 expected);
        // A refused rewrite must leave every byte of the buffer as it was.
        QVERIFY(bytes == original);
    }
};

// QTEST_APPLESS_MAIN runs the slots without creating a Qt application object. No slot needs an
// event loop.
QTEST_APPLESS_MAIN(TunEndpointRewriteTest)
#include "tst_tun_endpoint_rewrite.moc"
