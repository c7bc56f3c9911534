// Our node against a prober on loopback: recorded first packets sent again (TCP and UDP) and
// first bytes that do not verify. The node must answer none of them, and close a refused
// session only later, with a plain end rather than a reset.

#include "support/asio_run.h"
#include "support/loopback_servers.h"

#include "tunnel/datagram_cipher.h"
#include "tunnel/node_server.h"
#include "tunnel/stream_cipher.h"
#include "tunnel/tunnel_error.h"

#include <QTest>

#include <functional>

using namespace brimlo::tunnel;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

const NodeCredentials kNodeKey{CipherMethod::chacha20IetfPoly1305, masterKeyFromPassword("the node's key")};
const std::string kRequest = "GET / HTTP/1.0\r\n\r\n";

// What a client sends first: salt, then the target's address and the request in one chunk.
std::vector<std::uint8_t> firstPacket(const NodeCredentials &credentials, const TargetAddress &target) {
    std::vector<std::uint8_t> plain;
    appendAddressHeader(target, plain);
    plain.insert(plain.end(), kRequest.begin(), kRequest.end());
    StreamEncryptor encryptor(credentials.method, credentials.masterKey);
    std::vector<std::uint8_t> sealed;
    encryptor.encrypt(plain, sealed);
    return sealed;
}

asio::ip::tcp::socket connectTo(asio::io_context &io, std::uint16_t port) {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    socket.non_blocking(true);
    return socket;
}

// Reads what is there now: the bytes, and the error that ended the read (would_block: open and silent).
std::error_code readNow(asio::ip::tcp::socket &socket, std::vector<std::uint8_t> &received) {
    std::error_code error;
    std::uint8_t buffer[4096];
    while (!error) {
        const std::size_t got = socket.read_some(asio::buffer(buffer), error);
        received.insert(received.end(), buffer, buffer + got);
    }
    return error == asio::error::try_again ? std::error_code(asio::error::would_block) : error;
}

// Runs `io` until the session on `socket` ends; its bytes and how it ended.
std::error_code readToEnd(asio::io_context &io, asio::ip::tcp::socket &socket, std::vector<std::uint8_t> &received) {
    std::error_code ended;
    runUntil(io, [&] {
        ended = readNow(socket, received);
        return ended != asio::error::would_block;
    });
    return ended;
}

NodeServerOptions refusingAfter(std::chrono::milliseconds delay) {
    NodeServerOptions options;
    options.refusedCloseMin = delay;
    options.refusedCloseMax = delay;
    return options;
}

} // namespace

class NodeProbesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A recorded session start sent again reaches nobody, and the prober learns nothing.
    void replayedSessionIsRefused() {
        asio::io_context io;
        ContentServer content(io, randomContent(5000));
        auto node = NodeServer::create(io.get_executor(), kNodeKey, 0, refusingAfter(1h));
        node->start();
        const std::vector<std::uint8_t> recorded = firstPacket(kNodeKey, {"127.0.0.1", content.port()});

        auto first = connectTo(io, node->port());
        asio::write(first, asio::buffer(recorded));
        std::vector<std::uint8_t> sealedReply;
        QCOMPARE(readToEnd(io, first, sealedReply), std::error_code(asio::error::eof));
        StreamDecryptor decryptor(kNodeKey.method, kNodeKey.masterKey);
        std::vector<std::uint8_t> reply;
        QVERIFY(!decryptor.decrypt(sealedReply, reply));
        QVERIFY(reply == content.content());

        auto replay = connectTo(io, node->port());
        asio::write(replay, asio::buffer(recorded));
        QVERIFY(runUntil(io, [&] { return node->counters().replays == 1; }));
        QCOMPARE(node->counters().draining, 1);
        QCOMPARE(content.requests(), 1);
        std::vector<std::uint8_t> answered;
        QCOMPARE(readNow(replay, answered), std::error_code(asio::error::would_block));
        QVERIFY(answered.empty());
    }

    // A recorded datagram sent again is dropped; a new one still goes through.
    void replayedDatagramIsDropped() {
        asio::io_context io;
        DatagramEchoServer echo(io);
        auto node = NodeServer::create(io.get_executor(), kNodeKey);
        node->start();
        asio::ip::udp::socket client(io, {asio::ip::address_v4::loopback(), 0});
        client.non_blocking(true);
        const asio::ip::udp::endpoint nodeAt(asio::ip::address_v4::loopback(), node->port());
        const TargetAddress target{"127.0.0.1", echo.port()};
        const auto packetOf = [&](const std::string &text) {
            std::vector<std::uint8_t> packet;
            const std::vector<std::uint8_t> payload(text.begin(), text.end());
            sealDatagram(kNodeKey.method, kNodeKey.masterKey, target, payload, packet);
            return packet;
        };
        const auto nextAnswer = [&] {
            std::vector<std::uint8_t> buffer(65536);
            std::size_t got = 0;
            runUntil(io, [&] {
                std::error_code error;
                got = client.receive(asio::buffer(buffer), 0, error);
                return !error;
            });
            OpenedDatagram opened;
            if (openDatagram(kNodeKey.method, kNodeKey.masterKey, std::span(buffer.data(), got), opened))
                return std::string("(not a datagram of the node)");
            return std::string(opened.payload.begin(), opened.payload.end());
        };

        const std::vector<std::uint8_t> recorded = packetOf("one");
        client.send_to(asio::buffer(recorded), nodeAt);
        QCOMPARE(nextAnswer(), std::string("echo:one"));

        client.send_to(asio::buffer(recorded), nodeAt);
        client.send_to(asio::buffer(packetOf("two")), nodeAt);
        // Answers come in order: a forwarded replay would be answered before the new datagram.
        QCOMPARE(nextAnswer(), std::string("echo:two"));
        QCOMPARE(node->counters().replays, 1);
        QCOMPARE(node->counters().datagrams, 2);
    }

    // First bytes that do not verify get no answer and no reset: the node reads on and closes
    // the session only when its delay has passed, with a plain end.
    void refusedSessionClosesLaterWithoutAnswer_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong key") << QStringLiteral("wrong key");
        QTest::newRow("altered byte") << QStringLiteral("altered byte");
        QTest::newRow("random bytes") << QStringLiteral("random bytes");
        QTest::newRow("replayed salt") << QStringLiteral("replayed salt");
    }
    void refusedSessionClosesLaterWithoutAnswer() {
        QFETCH(QString, kind);
        asio::io_context io;
        ContentServer content(io, randomContent(100));
        auto node = NodeServer::create(io.get_executor(), kNodeKey, 0, refusingAfter(300ms));
        node->start();
        const TargetAddress target{"127.0.0.1", content.port()};
        std::vector<std::uint8_t> bytes = firstPacket(kNodeKey, target);
        if (kind == QStringLiteral("wrong key")) {
            bytes = firstPacket({kNodeKey.method, masterKeyFromPassword("a guess")}, target);
        } else if (kind == QStringLiteral("altered byte")) {
            bytes[kSaltSize + 1] ^= 0x01; // inside the sealed length
        } else if (kind == QStringLiteral("random bytes")) {
            bytes = randomContent(bytes.size(), 7);
        } else {
            auto earlier = connectTo(io, node->port());
            asio::write(earlier, asio::buffer(bytes));
            std::vector<std::uint8_t> ignored;
            QCOMPARE(readToEnd(io, earlier, ignored), std::error_code(asio::error::eof));
        }

        auto probe = connectTo(io, node->port());
        asio::write(probe, asio::buffer(bytes));
        QVERIFY(runUntil(io, [&] { return node->counters().rejectedSessions == 1; }));
        QCOMPARE(node->counters().draining, 1);
        // Refused, yet open and silent; what the prober sends on is read and dropped.
        std::vector<std::uint8_t> received;
        QCOMPARE(readNow(probe, received), std::error_code(asio::error::would_block));
        asio::write(probe, asio::buffer(randomContent(100000, 3)));

        QCOMPARE(readToEnd(io, probe, received), std::error_code(asio::error::eof));
        QVERIFY(received.empty());
        QVERIFY(runUntil(io, [&] { return node->counters().draining == 0; }));
        QCOMPARE(content.requests(), kind == QStringLiteral("replayed salt") ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(NodeProbesTest)
#include "tst_node_probes.moc"
