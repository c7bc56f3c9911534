// The tun device in a network namespace of the test's own: created with its addresses and up,
// gone with the object; what the kernel routes into it parses; what is written to it reaches
// sockets; packets rewritten by the codec pass the kernel's checks in both directions, as the
// NAT of user-space termination will use them.

#include "capture/tun/endpoint_rewrite.h"
#include "capture/tun/packet.h"
#include "capture/tun/packet_checksums.h"
#include "capture/tun/tun_device.h"
#include "support/asio_run.h"
#include "support/network_namespace.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <net/if.h>

#include <functional>

using namespace brimlo::tun;
using namespace brimlo::testing;
using namespace asio::experimental::awaitable_operators;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The device's own address, the peer address at the other end of its link, and an outside
// address (documentation range) routed into the device.
struct Addresses {
    asio::ip::address local;
    asio::ip::address peer;
    asio::ip::address remote;
    // The prefix routeInto sends into the device; `remote` lies inside it, so anything sent to
    // `remote` is read from the device.
    QString remoteRoute;
};

// Picks one family's set of addresses. `peer` is the other address of the device's own small
// subnet (/30 or /126), and `remote` is an address only reachable through the added route.
Addresses addressesFor(bool v6) {
    if (v6)
        return {asio::ip::make_address("fdb7:9e31:c24a::1"), asio::ip::make_address("fdb7:9e31:c24a::2"),
                asio::ip::make_address("2001:db8::7"), QStringLiteral("2001:db8::/32")};
    return {asio::ip::make_address("198.18.0.1"), asio::ip::make_address("198.18.0.2"),
            asio::ip::make_address("203.0.113.7"), QStringLiteral("203.0.113.0/24")};
}

// Opens a device with default settings on `io`, logging the error and returning null on failure so
// callers can simply test the pointer.
std::unique_ptr<TunDevice> openDevice(asio::io_context &io) {
    std::error_code error;
    auto device = TunDevice::open(io.get_executor(), TunSettings{}, error);
    if (!device)
        qWarning() << "tun device:" << error.message().c_str();
    return device;
}

// Runs `ip route add <remoteRoute> dev <device>`, treating a null result from runIp as failure.
bool routeInto(const TunDevice &device, const Addresses &addresses) {
    return !runIp({QStringLiteral("route"), QStringLiteral("add"), addresses.remoteRoute, QStringLiteral("dev"),
                   QString::fromStdString(device.name())})
                .isNull();
}

// A view onto the QByteArray's storage, not a copy: it is valid only while `text` lives and is
// unchanged.
std::span<const std::uint8_t> bytesOf(const QByteArray &text) {
    return {reinterpret_cast<const std::uint8_t *>(text.constData()), std::size_t(text.size())};
}

// Copies the bytes, so the result outlives the span it came from.
QByteArray textOf(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The next packet from the device that parses and satisfies `wanted` (the kernel also sends
// its own: router solicitations, multicast reports).
asio::awaitable<Bytes> readPacket(asio::posix::stream_descriptor &stream, std::function<bool(const Packet &)> wanted) {
    // One buffer of the largest IP packet size, so a single read from the tun device holds a whole
    // packet.
    Bytes buffer(kMaxIpLength);
    for (;;) {
        const std::size_t size = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        // Keeps only the bytes this read returned, so the parser sees exactly one packet.
        Bytes packet(buffer.begin(), buffer.begin() + std::ptrdiff_t(size));
        const Result<Packet> parsed = parsePacket(packet);
        // Packets that do not parse or that `wanted` rejects are dropped and the loop reads again;
        // if the wanted packet never comes, this never returns.
        if (parsed && wanted(*parsed))
            co_return packet;
    }
}

asio::awaitable<std::pair<QByteArray, asio::ip::udp::endpoint>> receiveDatagram(asio::ip::udp::socket &socket) {
    // Test payloads are a few dozen bytes, well inside this buffer; `sender` receives the
    // datagram's source endpoint.
    std::array<char, 2048> buffer{};
    asio::ip::udp::endpoint sender;
    const std::size_t size = co_await socket.async_receive_from(asio::buffer(buffer), sender, asio::use_awaitable);
    co_return std::pair(QByteArray(buffer.data(), qsizetype(size)), sender);
}

// False for TCP or any other transport, as well as for UDP to another port.
bool udpTo(const Packet &packet, std::uint16_t port) {
    const auto *udp = std::get_if<UdpHeader>(&packet.transport);
    return udp && udp->destinationPort == port;
}

// The UDP port used at the outside address: the destination that sendThrough filters on and the
// source that replies must show.
constexpr std::uint16_t kOutsidePort = 5353;

// A device with the outside range routed into it, on an io_context of its own.
struct Rig {
    asio::io_context io;
    Addresses addresses;
    std::unique_ptr<TunDevice> device;

    // Returns null when the device cannot be opened or the route cannot be added. The device runs
    // on the rig's own io_context, so runAsio(io, ...) drives its reads.
    static std::unique_ptr<Rig> open(bool v6) {
        auto rig = std::make_unique<Rig>();
        rig->addresses = addressesFor(v6);
        rig->device = openDevice(rig->io);
        if (!rig->device || !routeInto(*rig->device, rig->addresses))
            return nullptr;
        return rig;
    }

    // Sends `text` from the socket to the outside address and gives the packet the device reads.
    Bytes sendThrough(asio::ip::udp::socket &socket, const std::string &text) {
        // A blocking send; the route added by routeInto makes the kernel hand this datagram to the
        // device instead of a real link.
        socket.send_to(asio::buffer(text), {addresses.remote, kOutsidePort});
        // Filtering on the destination port skips the kernel's own traffic, such as router
        // solicitations, read from the same device.
        return runAsio(io, readPacket(device->stream(), [](const Packet &p) { return udpTo(p, kOutsidePort); }));
    }

    void expectFromOutside(asio::ip::udp::socket &socket, const QByteArray &payload) {
        // Passes only if the kernel delivered a datagram that appears to come from remote:5353,
        // that is, it accepted the written packet as outside traffic.
        const auto [received, sender] = runAsio(io, receiveDatagram(socket));
        QCOMPARE(received, payload);
        QVERIFY(sender == asio::ip::udp::endpoint(addresses.remote, kOutsidePort));
    }
};

// The user-space side of the "system stack" in miniature: a connection to the outside address
// is steered to a kernel listener on the device's address, as if from the peer address; the
// listener's answers go back to the client as if from the outside address.
struct TurnaroundNat {
    Addresses addresses;
    // Set by the test to the acceptor's ephemeral port; the zero default would match no listener.
    std::uint16_t listenerPort = 0;
    // The port the client connects to at the outside address.
    std::uint16_t outsidePort = 80;
    // How many rewriteEndpoint calls failed; the TCP test expects zero.
    int refusals = 0;

    // Returns true only when the packet was rewritten in place and should be written back.
    // Outbound, client local:c to remote:80 becomes peer:c to local:L, where L is listenerPort.
    // For the answer, listener local:L to peer:c becomes remote:80 to local:c. Both directions end
    // at the device's own address, so the kernel delivers them locally.
    bool steer(std::span<std::uint8_t> packet) {
        const Result<Packet> parsed = parsePacket(packet);
        // Anything that is not TCP (including packets that fail to parse) is left unsteered.
        const auto *tcp = parsed ? std::get_if<TcpHeader>(&parsed->transport) : nullptr;
        if (!tcp)
            return false;
        PacketError first = PacketError::none, second = PacketError::none;
        // A segment from the client: it keeps its source port, so the listener sees the peer
        // address with the client's own port.
        if (parsed->ip.destination == addresses.remote && tcp->destinationPort == outsidePort) {
            first = rewriteEndpoint(packet, EndpointSide::source, addresses.peer, tcp->sourcePort);
            second = rewriteEndpoint(packet, EndpointSide::destination, addresses.local, listenerPort);
        } else if (parsed->ip.destination == addresses.peer && tcp->sourcePort == listenerPort) {
            // The client's port, which the rewritten answer must be addressed to.
            const std::uint16_t clientPort = tcp->destinationPort;
            first = rewriteEndpoint(packet, EndpointSide::source, addresses.remote, outsidePort);
            second = rewriteEndpoint(packet, EndpointSide::destination, addresses.local, clientPort);
        } else {
            return false;
        }
        // Each failed rewrite adds one, so a half-rewritten packet still shows up in the count.
        refusals += int(first != PacketError::none) + int(second != PacketError::none);
        // A packet is forwarded only if both rewrites succeeded.
        return first == PacketError::none && second == PacketError::none;
    }
};

// Runs until the device closes.
asio::awaitable<void> pumpThroughNat(asio::posix::stream_descriptor &stream, TurnaroundNat &nat) {
    Bytes buffer(kMaxIpLength);
    for (;;) {
        // as_tuple returns errors instead of throwing, so a failed read (for example when the
        // device is closed) ends the coroutine quietly.
        const auto [readError, size] =
            co_await stream.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
        if (readError)
            co_return;
        // A span over the read bytes, so steer rewrites the packet in the buffer that is then
        // written back.
        const std::span<std::uint8_t> packet(buffer.data(), size);
        // Unsteered packets are dropped, never echoed back into the device.
        if (!nat.steer(packet))
            continue;
        // Writing the rewritten segment back makes it input to the kernel, as if it had arrived
        // from outside.
        const auto [writeError, written] =
            co_await stream.async_write_some(asio::buffer(packet.data(), packet.size()), asio::experimental::as_tuple(asio::use_awaitable));
        if (writeError)
            co_return;
    }
}

struct TcpExchange {
    // The client's address and port as the listener's accepted socket reports them.
    asio::ip::tcp::endpoint seenByListener;
    asio::ip::tcp::endpoint client;
    // What the client's socket believes it is connected to.
    asio::ip::tcp::endpoint clientPeer;
    QByteArray request;
    QByteArray reply;
};

// Needs the acceptor on an io_context that is also running pumpThroughNat; without the pump, the
// handshake never reaches the listener.
asio::awaitable<TcpExchange> exchangeOverTcp(asio::ip::tcp::acceptor &acceptor, asio::ip::tcp::endpoint outside) {
    asio::ip::tcp::socket client(acceptor.get_executor());
    auto connect = client.async_connect(outside, asio::use_awaitable);
    auto accept = acceptor.async_accept(asio::use_awaitable);
    // Connect and accept are awaited together with `&&`, which waits for both, and the accepted
    // socket is its result.
    asio::ip::tcp::socket server = co_await (std::move(accept) && std::move(connect));
    TcpExchange exchange;
    exchange.seenByListener = server.remote_endpoint();
    exchange.client = client.local_endpoint();
    exchange.clientPeer = client.remote_endpoint();

    const std::string request = "request through the loop";
    co_await asio::async_write(client, asio::buffer(request), asio::use_awaitable);
    // Sized to the request so that async_read completes after exactly that many bytes.
    std::string received(request.size(), '\0');
    co_await asio::async_read(server, asio::buffer(received), asio::use_awaitable);
    exchange.request = QByteArray::fromStdString(received);

    const std::string reply = "and the reply";
    co_await asio::async_write(server, asio::buffer(reply), asio::use_awaitable);
    // Re-sized to the reply's length for the same exact read.
    received.assign(reply.size(), '\0');
    co_await asio::async_read(client, asio::buffer(received), asio::use_awaitable);
    exchange.reply = QByteArray::fromStdString(received);
    co_return exchange;
}

// `-d` adds the link details (linkinfo) that the tun checks read. The result is an empty object
// when the device is missing or the output is not a JSON array.
QJsonObject linkJson(const QString &name) {
    const QJsonArray links =
        QJsonDocument::fromJson(runIp({QStringLiteral("-d"), QStringLiteral("-j"), QStringLiteral("addr"),
                                       QStringLiteral("show"), QStringLiteral("dev"), name}))
            .array();
    return links.isEmpty() ? QJsonObject() : links.first().toObject();
}

// The names of every link in the current network namespace, in the order `ip -j link` lists them.
QStringList linkNames() {
    QStringList names;
    for (const QJsonValue &link : QJsonDocument::fromJson(runIp({QStringLiteral("-j"), QStringLiteral("link")})).array())
        names << link.toObject().value(QStringLiteral("ifname")).toString();
    return names;
}

// Matches an entry only when both the address and its prefix length agree.
bool hasAddress(const QJsonObject &link, const QString &address, int prefix) {
    const QJsonArray addresses = link.value(QStringLiteral("addr_info")).toArray();
    return std::any_of(addresses.begin(), addresses.end(), [&](const QJsonValue &entry) {
        const QJsonObject object = entry.toObject();
        return object.value(QStringLiteral("local")).toString() == address &&
               object.value(QStringLiteral("prefixlen")).toInt() == prefix;
    });
}

// Two data rows, so each test using this runs once for IPv4 and once for IPv6.
void addFamilies() {
    QTest::addColumn<bool>("v6");
    QTest::newRow("IPv4") << false;
    QTest::newRow("IPv6") << true;
}

} // namespace

class TunDeviceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test runs in a private network namespace, so device names start from brimlo0 and routes
    // never touch the machine's own tables.
    void initTestCase() { BRIMLO_REQUIRE_ENVIRONMENT(enterPrivateNetworkNamespace()); }

    void opensAddressedDeviceThatVanishesWithIt() {
        asio::io_context io;
        // Names are handed out in order: the first device is brimlo0 and the second brimlo1.
        auto first = openDevice(io);
        auto second = openDevice(io);
        QVERIFY(first && second);
        QCOMPARE(first->name(), std::string("brimlo0"));
        QCOMPARE(second->name(), std::string("brimlo1"));

        const QJsonObject link = linkJson(QStringLiteral("brimlo0"));
        // The device is already up, with a 65535-byte MTU, before the test does anything to it.
        QVERIFY(link.value(QStringLiteral("flags")).toArray().contains(QStringLiteral("UP")));
        QCOMPARE(link.value(QStringLiteral("mtu")).toInt(), 65535);
        QVERIFY(hasAddress(link, QStringLiteral("198.18.0.1"), 30));
        QVERIFY(hasAddress(link, QStringLiteral("fdb7:9e31:c24a::1"), 126));
        QCOMPARE(link.value(QStringLiteral("addr_info")).toArray().size(), 2); // no fe80:: address
        const QJsonObject tun = link.value(QStringLiteral("linkinfo")).toObject().value(QStringLiteral("info_data")).toObject();
        QCOMPARE(tun.value(QStringLiteral("type")).toString(), QStringLiteral("tun"));
        // toBool(true) defaults to true, so a missing key fails this check instead of passing it.
        QCOMPARE(tun.value(QStringLiteral("pi")).toBool(true), false);
        QCOMPARE(tun.value(QStringLiteral("persist")).toBool(true), false);

        // Destroying the object removes the device, since it is not persistent.
        first.reset();
        // if_nametoindex returns 0 when no interface has that name.
        QCOMPARE(::if_nametoindex("brimlo0"), 0u);
        // Only loopback and the second device remain in the namespace.
        QCOMPARE(linkNames(), QStringList({QStringLiteral("lo"), QStringLiteral("brimlo1")}));
        // The freed name is the first free one again.
        auto third = openDevice(io);
        QVERIFY(third);
        QCOMPARE(third->name(), std::string("brimlo0"));
    }

    void refusesAnAddressTheKernelRejects() {
        asio::io_context io;
        TunSettings settings;
        // 33 is out of range for an IPv4 prefix, so the kernel rejects the address after the
        // device has been created.
        settings.ipv4Prefix = 33;
        std::error_code error;
        QVERIFY(!TunDevice::open(io.get_executor(), settings, error));
        QVERIFY(error);
        // The half-made device went with the failure.
        QCOMPARE(::if_nametoindex("brimlo0"), 0u);
    }

    void datagramRoutedIntoDeviceParses_data() { addFamilies(); }
    void datagramRoutedIntoDeviceParses() {
        QFETCH(bool, v6);
        const auto rig = Rig::open(v6);
        QVERIFY(rig);
        // Bound to the device's address with port 0, so the kernel picks an ephemeral port.
        asio::ip::udp::socket socket(rig->io, {rig->addresses.local, 0});
        const Bytes bytes = rig->sendThrough(socket, "into the tun");
        const Packet packet = *parsePacket(bytes);
        QVERIFY(packet.ip.source == rig->addresses.local);
        QVERIFY(packet.ip.destination == rig->addresses.remote);
        // The source port is the socket's ephemeral port, so the packet really came from this
        // socket.
        QCOMPARE(std::get<UdpHeader>(packet.transport).sourcePort, socket.local_endpoint().port());
        QCOMPARE(textOf(packet.payload), QByteArray("into the tun"));
        // The kernel's own checksums must pass the codec's check.
        QVERIFY(checksumsValid(bytes));
    }

    void packetWrittenToDeviceReachesSocket_data() { addFamilies(); }
    void packetWrittenToDeviceReachesSocket() {
        QFETCH(bool, v6);
        const auto rig = Rig::open(v6);
        QVERIFY(rig);
        asio::ip::udp::socket socket(rig->io, {rig->addresses.local, 0});
        const QByteArray payload("out of the tun");
        Packet packet;
        // Built as though remote:5353 answers the socket: source is the outside address,
        // destination is the local socket.
        packet.ip.source = rig->addresses.remote;
        packet.ip.destination = rig->addresses.local;
        packet.transport = UdpHeader{.sourcePort = kOutsidePort, .destinationPort = socket.local_endpoint().port()};
        packet.payload = bytesOf(payload);
        // packetSize gives the exact buffer length, which the write below compares against.
        Bytes bytes(packetSize(packet));
        QVERIFY(buildPacket(packet, bytes).ok());
        // One write carries the whole packet; a short write would fail the comparison.
        QCOMPARE(rig->device->stream().write_some(asio::buffer(bytes)), bytes.size());
        rig->expectFromOutside(socket, payload);
    }

    // A datagram read from the device, its endpoints swapped by rewriting, is taken by the kernel
    // (which checks UDP checksums on tun input) as the answer from the outside address.
    void rewrittenDatagramComesBackAsReply_data() { addFamilies(); }
    void rewrittenDatagramComesBackAsReply() {
        QFETCH(bool, v6);
        const auto rig = Rig::open(v6);
        QVERIFY(rig);
        asio::ip::udp::socket socket(rig->io, {rig->addresses.local, 0});
        Bytes bytes = rig->sendThrough(socket, "there and back");
        // The datagram went local:p to remote:5353; rewriting the source first, then the
        // destination, turns it into remote:5353 to local:p, a reply to the same socket.
        QCOMPARE(rewriteEndpoint(bytes, EndpointSide::source, rig->addresses.remote, kOutsidePort), PacketError::none);
        QCOMPARE(rewriteEndpoint(bytes, EndpointSide::destination, rig->addresses.local, socket.local_endpoint().port()),
                 PacketError::none);
        QCOMPARE(rig->device->stream().write_some(asio::buffer(bytes)), bytes.size());
        rig->expectFromOutside(socket, "there and back");
    }

    // A TCP connection to an outside address is carried, handshake and data both ways, by a
    // kernel listener on the device's address, every segment rewritten on the way through.
    void tcpConnectionTurnsAroundThroughRewrites_data() { addFamilies(); }
    void tcpConnectionTurnsAroundThroughRewrites() {
        QFETCH(bool, v6);
        const auto rig = Rig::open(v6);
        QVERIFY(rig);
        const Addresses &addresses = rig->addresses;
        // The listener binds the device's address on an ephemeral port, which becomes the NAT's
        // listenerPort.
        asio::ip::tcp::acceptor acceptor(rig->io, {addresses.local, 0});
        // Aggregate initialisation sets addresses and listenerPort; outsidePort stays 80.
        TurnaroundNat nat{addresses, acceptor.local_endpoint().port()};
        // The pump runs detached on the same io_context, so runAsio below drives it together with
        // the exchange.
        asio::co_spawn(rig->io, pumpThroughNat(rig->device->stream(), nat), asio::detached);

        const TcpExchange exchange = runAsio(rig->io, exchangeOverTcp(acceptor, {addresses.remote, nat.outsidePort}));
        QCOMPARE(exchange.request, QByteArray("request through the loop"));
        QCOMPARE(exchange.reply, QByteArray("and the reply"));
        // The listener sees the peer address, but with the client's unchanged port.
        QVERIFY(exchange.seenByListener == asio::ip::tcp::endpoint(addresses.peer, exchange.client.port()));
        // The client sees only the outside address, never the listener.
        QVERIFY(exchange.clientPeer == asio::ip::tcp::endpoint(addresses.remote, nat.outsidePort));
        QCOMPARE(nat.refusals, 0);
    }
};

QTEST_GUILESS_MAIN(TunDeviceTest)
#include "tst_tun_device.moc"
