// A node's session read the way relays read it, without waiting: sealed bytes that arrive in
// pieces (a chunk split anywhere) give nothing until a chunk is whole, the wait that follows
// wakes for the rest, and every byte comes out once, in order.

#include "support/asio_run.h"
#include "support/loopback_servers.h"

#include "tunnel/session_stream.h"
#include "tunnel/stream_cipher.h"
#include "tunnel/target_address.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <QTest>

using namespace brimlo::tunnel;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Node and encryptor share these credentials, so the server session can open what the test seals.
const NodeCredentials kKey{CipherMethod::aes256Gcm, masterKeyFromPassword("reads")};

// The outcome of readAll: the target from the address header, the plaintext after it, and how many
// times readNow had nothing whole to give.
struct Outcome {
    TargetAddress target;
    Bytes plain;
    int waits = 0;
};

// Awaits the target first, then polls readNow. An empty optional means no whole chunk is buffered
// yet, so it counts a wait and awaits waitReadable. A count of zero ends the loop, and any other
// count is appended.
asio::awaitable<Outcome> readAll(SessionStream &stream) {
    Outcome outcome;
    outcome.target = co_await stream.readTarget();
    Bytes buffer(1000);
    for (;;) {
        const std::optional<std::size_t> read = stream.readNow(buffer);
        if (!read) {
            ++outcome.waits;
            co_await stream.waitReadable();
            continue;
        }
        // Zero bytes end the loop; the writer shuts down its sending side after the last piece,
        // which is what lets this loop finish.
        if (*read == 0)
            break;
        outcome.plain.insert(outcome.plain.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(*read));
    }
    co_return outcome;
}

// Writes `bytes` in pieces of `piece`, letting the reader run between them.
asio::awaitable<void> writeInPieces(asio::ip::tcp::socket &socket, Bytes bytes, std::size_t piece) {
    // The timer runs on the socket's executor, so each 1 ms pause hands the shared io_context to
    // the reader between pieces.
    asio::steady_timer pause(socket.get_executor());
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        // The last piece may be short: 10 bytes in pieces of 7 go out as 7, then 3.
        const std::size_t size = std::min(piece, bytes.size() - offset);
        co_await asio::async_write(socket, asio::buffer(bytes.data() + offset, size), asio::use_awaitable);
        pause.expires_after(1ms);
        co_await pause.async_wait(asio::use_awaitable);
    }
    // Closing the sending side gives the server session its end of stream once every piece is out.
    socket.shutdown(asio::socket_base::shutdown_send);
}

} // namespace

class SessionReadsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "one write" row's piece of 1 is never used: with a payload of 0, the piece size becomes
    // the whole sealed stream.
    void piecesComeOutWholeAndInOrder_data() {
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("payload");
        QTest::newRow("byte by byte") << 1 << 3000;
        // Pieces of 7001 bytes against 5000-byte plaintext chunks cut each chunk at a different
        // place.
        QTest::newRow("odd pieces across chunks") << 7001 << 50000;
        QTest::newRow("one write") << 1 << 0;
    }
    void piecesComeOutWholeAndInOrder() {
        QFETCH(int, piece);
        QFETCH(int, payload);
        asio::io_context io;
        // Port 0 lets the system pick a free loopback port; the connect completes against the
        // listening socket before accept is called.
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        asio::ip::tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        auto node = SessionStream::server(std::make_unique<TcpByteStream>(acceptor.accept()), kKey);

        const TargetAddress target{"example.test", 443};
        const Bytes content = randomContent(std::size_t(payload), 9);
        Bytes plain;
        // The header goes before the content, as a client sends it; readTarget must consume
        // exactly these bytes.
        appendAddressHeader(target, plain);
        plain.insert(plain.end(), content.begin(), content.end());
        StreamEncryptor encryptor(kKey.method, kKey.masterKey);
        Bytes sealed;
        // Sealing in 5000-byte calls yields several chunks: with 50000 bytes of content and a
        // 16-byte header, that is 11 calls, the last sealing 16 bytes.
        for (std::size_t offset = 0; offset < plain.size(); offset += 5000) {
            const std::size_t size = std::min<std::size_t>(5000, plain.size() - offset);
            encryptor.encrypt(std::span(plain.data() + offset, size), sealed);
        }
        // With no content, the sealed header is written in one piece.
        const std::size_t pieceSize = payload == 0 ? sealed.size() : std::size_t(piece);
        asio::co_spawn(io, writeInPieces(client, sealed, pieceSize), asio::detached);

        // runAsio drives the io_context until readAll completes, and the detached writer runs on
        // the same context in between.
        const Outcome outcome = runAsio(io, readAll(*node));
        QCOMPARE(outcome.target.host, target.host);
        QCOMPARE(outcome.target.port, target.port);
        QCOMPARE(outcome.plain.size(), content.size());
        QVERIFY(outcome.plain == content);
        // Waits are required only when there is content; the one-write row can find its whole
        // stream buffered before the first readNow.
        if (payload > 0)
            QVERIFY(outcome.waits > 0); // it did read partial chunks and wait for the rest
    }
};

QTEST_GUILESS_MAIN(SessionReadsTest)
#include "tst_session_reads.moc"
