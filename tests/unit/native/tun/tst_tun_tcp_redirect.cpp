// TCP termination at the packet level: a client's segments are steered to the kernel listener
// through the NAT, the listener's answers go back as from the original destination, with
// checksums a receiver accepts; segments that belong to no flow are refused with a reset that
// matches them; the NAT stays bounded and frees what closed or went idle, and only then.

#include "capture/tun/nat_table.h"
#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"
#include "capture/tun/tcp_redirect.h"
#include "capture/tun/tun_device.h"

#include <QTest>

using namespace brimlo::tun;

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct Family {
    const char *name;
    RedirectEnds ends;
    asio::ip::address client;
    asio::ip::address server;
};

const Family kFamilies[] = {
    {"IPv4",
     {asio::ip::make_address("198.18.0.1"), asio::ip::make_address("198.18.0.2"), 41000},
     asio::ip::make_address("198.18.0.1"),
     asio::ip::make_address("203.0.113.80")},
    {"IPv6",
     {asio::ip::make_address("fdb7:9e31:c24a::1"), asio::ip::make_address("fdb7:9e31:c24a::2"), 41001},
     asio::ip::make_address("fdb7:9e31:c24a::1"),
     asio::ip::make_address("2001:db8::80")},
};

Bytes segment(const asio::ip::address &source, std::uint16_t sourcePort, const asio::ip::address &destination,
              std::uint16_t destinationPort, std::uint8_t flags, std::uint32_t sequence = 1000,
              std::uint32_t acknowledgment = 0, const std::string &payload = {}) {
    Packet packet;
    packet.ip.source = source;
    packet.ip.destination = destination;
    TcpHeader tcp;
    tcp.sourcePort = sourcePort;
    tcp.destinationPort = destinationPort;
    tcp.flags = flags;
    tcp.sequence = sequence;
    tcp.acknowledgment = acknowledgment;
    tcp.window = 65535;
    packet.transport = tcp;
    packet.payload = {reinterpret_cast<const std::uint8_t *>(payload.data()), payload.size()};
    Bytes bytes(packetSize(packet));
    [[maybe_unused]] const auto written = buildPacket(packet, bytes);
    return bytes;
}

struct Seen {
    asio::ip::address source;
    std::uint16_t sourcePort;
    asio::ip::address destination;
    std::uint16_t destinationPort;
};

Seen endpointsOf(const Bytes &bytes) {
    const Packet packet = *parsePacket(bytes);
    const auto &tcp = std::get<TcpHeader>(packet.transport);
    return {packet.ip.source, tcp.sourcePort, packet.ip.destination, tcp.destinationPort};
}

TcpVerdict redirect(Bytes &bytes, const RedirectEnds &ends, NatTable &nat, NatTable::TimePoint now) {
    const Bytes copy = bytes; // the parsed packet's spans must stay valid while bytes change
    return redirectTcp(bytes, *parsePacket(copy), ends, nat, now);
}

const NatTable::TimePoint kStart{};

} // namespace

class TunTcpRedirectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("payloadSize");
        for (int index = 0; index < 2; ++index) {
            QTest::newRow(kFamilies[index].name) << index << 5;
            // A whole packet at the tun's MTU, far past an Ethernet frame.
            const int headers = int(kFamilies[index].server.is_v6() ? kIpv6HeaderSize : kIpv4HeaderSize) + int(kTcpHeaderSize);
            QTest::newRow(qPrintable(QStringLiteral("%1 at the MTU").arg(QLatin1String(kFamilies[index].name))))
                << index << int(TunSettings{}.mtu) - headers;
        }
    }

    // Out to the listener and back, payload and checksums intact.
    void roundTrip() {
        QFETCH(int, family);
        QFETCH(int, payloadSize);
        const Family &f = kFamilies[family];
        std::string body(std::size_t(payloadSize), '\0');
        for (std::size_t index = 0; index < body.size(); ++index)
            body[index] = char(index * 131 + index / 251);
        NatTable nat;
        Bytes syn = segment(f.client, 50000, f.server, 80, tcp_flags::syn);
        QCOMPARE(redirect(syn, f.ends, nat, kStart), TcpVerdict::write);
        QVERIFY(checksumsValid(syn));
        const Seen out = endpointsOf(syn);
        QCOMPARE(out.source, f.ends.peer);
        QCOMPARE(out.destination, f.ends.listener);
        QCOMPARE(out.destinationPort, f.ends.listenerPort);
        // The listener's side finds the original flow by the NAT port.
        const auto flow = nat.flowOf(out.sourcePort, kStart);
        QVERIFY(flow);
        QCOMPARE(flow->destination, f.server);
        QCOMPARE(flow->destinationPort, std::uint16_t(80));

        Bytes answer = segment(f.ends.listener, f.ends.listenerPort, f.ends.peer, out.sourcePort,
                               tcp_flags::syn | tcp_flags::ack, 7000, 1001, body);
        QCOMPARE(answer.size(), std::size_t(payloadSize) + (f.server.is_v6() ? kIpv6HeaderSize : kIpv4HeaderSize) + kTcpHeaderSize);
        QCOMPARE(redirect(answer, f.ends, nat, kStart), TcpVerdict::write);
        QVERIFY(checksumsValid(answer));
        const Seen back = endpointsOf(answer);
        QCOMPARE(back.source, f.server);
        QCOMPARE(back.sourcePort, std::uint16_t(80));
        QCOMPARE(back.destination, f.client);
        QCOMPARE(back.destinationPort, std::uint16_t(50000));
        const Bytes payload(parsePacket(answer)->payload.begin(), parsePacket(answer)->payload.end());
        QCOMPARE(payload, Bytes(body.begin(), body.end()));

        // Later segments of the flow keep its port; another flow gets another.
        Bytes ack = segment(f.client, 50000, f.server, 80, tcp_flags::ack, 1001, 7001);
        QCOMPARE(redirect(ack, f.ends, nat, kStart + 1s), TcpVerdict::write);
        QCOMPARE(endpointsOf(ack).sourcePort, out.sourcePort);
        Bytes other = segment(f.client, 50001, f.server, 80, tcp_flags::syn);
        QCOMPARE(redirect(other, f.ends, nat, kStart + 1s), TcpVerdict::write);
        QVERIFY(endpointsOf(other).sourcePort != out.sourcePort);
    }

    // What has no flow: a client segment that does not open one is refused, a listener segment
    // to a port without a flow is dropped, and so is anything aimed at the tun's own link but
    // DNS to its peer address.
    void segmentsWithoutFlow() {
        for (const Family &f : kFamilies) {
            NatTable nat;
            Bytes stray = segment(f.client, 50000, f.server, 80, tcp_flags::ack);
            QCOMPARE(redirect(stray, f.ends, nat, kStart), TcpVerdict::refuse);
            Bytes synAck = segment(f.client, 50000, f.server, 80, tcp_flags::syn | tcp_flags::ack);
            QCOMPARE(redirect(synAck, f.ends, nat, kStart), TcpVerdict::refuse);
            Bytes reset = segment(f.client, 50000, f.server, 80, tcp_flags::rst);
            QCOMPARE(redirect(reset, f.ends, nat, kStart), TcpVerdict::drop);
            Bytes orphan = segment(f.ends.listener, f.ends.listenerPort, f.ends.peer, 20000, tcp_flags::ack);
            QCOMPARE(redirect(orphan, f.ends, nat, kStart), TcpVerdict::drop);
            Bytes toPeer = segment(f.client, 50000, f.ends.peer, 80, tcp_flags::syn);
            QCOMPARE(redirect(toPeer, f.ends, nat, kStart), TcpVerdict::refuse);
            QCOMPARE(nat.size(), std::size_t(0));
            // But for DNS: the capture answers it on the peer address.
            Bytes dnsToPeer = segment(f.client, 50001, f.ends.peer, 53, tcp_flags::syn);
            QCOMPARE(redirect(dnsToPeer, f.ends, nat, kStart), TcpVerdict::write);
            QCOMPARE(nat.size(), std::size_t(1));
        }
    }

    // The reset answers the segment as RFC 793 says, from its destination, and verifies.
    void resetMatchesTheSegment() {
        struct Case {
            const char *name;
            std::uint8_t flags;
            std::string payload;
            std::uint8_t resetFlags;
            std::uint32_t sequence;
            std::uint32_t acknowledgment;
        };
        const Case cases[] = {
            {"SYN", tcp_flags::syn, "", tcp_flags::rst | tcp_flags::ack, 0, 1001},
            {"data without ACK", tcp_flags::psh, "abc", tcp_flags::rst | tcp_flags::ack, 0, 1003},
            {"FIN without ACK", tcp_flags::fin, "", tcp_flags::rst | tcp_flags::ack, 0, 1001},
            {"ACK", tcp_flags::ack, "abc", tcp_flags::rst, 5555, 0},
        };
        for (const Family &f : kFamilies) {
            for (const Case &c : cases) {
                const Bytes bytes = segment(f.client, 50000, f.server, 80, c.flags, 1000, 5555, c.payload);
                Bytes out(128);
                const Result<std::size_t> size = buildReset(*parsePacket(bytes), out);
                QVERIFY2(size, c.name);
                out.resize(*size);
                QVERIFY2(checksumsValid(out), c.name);
                const Packet reset = *parsePacket(out);
                const auto &tcp = std::get<TcpHeader>(reset.transport);
                QCOMPARE(reset.ip.source, f.server);
                QCOMPARE(reset.ip.destination, f.client);
                QCOMPARE(tcp.sourcePort, std::uint16_t(80));
                QCOMPARE(tcp.destinationPort, std::uint16_t(50000));
                QVERIFY2(tcp.flags == c.resetFlags, c.name);
                QVERIFY2(tcp.sequence == c.sequence, c.name);
                QVERIFY2(tcp.acknowledgment == c.acknowledgment, c.name);
            }
        }
    }

    // A full table refuses new flows until an entry is closed or idle; closed entries wait
    // their time before their port is given again, and freed ports are reused last.
    void natStaysBoundedAndFreesOnlyWhatEnded() {
        NatLimits limits;
        limits.firstPort = 30000;
        limits.capacity = 2;
        limits.idleTimeout = 60s;
        limits.closedTimeout = 10s;
        NatTable nat(limits);
        const auto a = asio::ip::make_address("198.18.0.1");
        const auto b = asio::ip::make_address("203.0.113.80");
        const Flow first{a, 1, b, 80}, second{a, 2, b, 80}, third{a, 3, b, 80};

        const auto p1 = nat.portFor(first, true, kStart);
        const auto p2 = nat.portFor(second, true, kStart);
        QVERIFY(p1 && p2 && *p1 != *p2);
        QVERIFY(!nat.portFor(third, true, kStart + 1s));
        QVERIFY(!nat.portFor(third, false, kStart + 1s));

        // One FIN is not a close; both are.
        nat.finished(*p1, NatTable::Side::client, kStart + 2s);
        QVERIFY(!nat.portFor(third, true, kStart + 2s));
        nat.finished(*p1, NatTable::Side::listener, kStart + 3s);
        nat.expire(kStart + 12s);
        QCOMPARE(nat.size(), std::size_t(2)); // late acknowledgements are still within the wait
        QVERIFY(nat.portFor(first, false, kStart + 12s));
        nat.expire(kStart + 13s);
        QCOMPARE(nat.size(), std::size_t(1));
        QVERIFY(!nat.flowOf(*p1, kStart + 13s));

        // A reset closes at once, and a new SYN on a closed flow is a new connection.
        const auto p3 = nat.portFor(third, true, kStart + 14s);
        QVERIFY(p3);
        nat.reset(*p3, kStart + 15s);
        const auto again = nat.portFor(third, true, kStart + 16s);
        QVERIFY(again);

        // Idle entries go after their time, not before.
        nat.expire(kStart + 59s);
        QVERIFY(nat.flowOf(*p2, kStart + 59s));
        nat.expire(kStart + 59s + 60s);
        QCOMPARE(nat.size(), std::size_t(0));
    }

    // With every port taken, a closed entry makes room before its time is up; an open one does not.
    void fullTableTakesAClosedEntry() {
        NatLimits limits;
        limits.capacity = 1;
        NatTable nat(limits);
        const auto a = asio::ip::make_address("198.18.0.1");
        const auto b = asio::ip::make_address("203.0.113.80");
        const auto port = nat.portFor({a, 1, b, 80}, true, kStart);
        QVERIFY(port);
        QVERIFY(!nat.portFor({a, 2, b, 80}, true, kStart));
        nat.reset(*port, kStart);
        QVERIFY(nat.portFor({a, 2, b, 80}, true, kStart));
        QCOMPARE(nat.flowOf(*port, kStart)->sourcePort, std::uint16_t(2));
    }
};

QTEST_APPLESS_MAIN(TunTcpRedirectTest)
#include "tst_tun_tcp_redirect.moc"
