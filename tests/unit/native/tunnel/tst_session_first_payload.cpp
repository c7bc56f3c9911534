// The client session's first bytes to the node: the address header rides with the first payload
// even when a relay starts reading first, and goes alone only when nothing is written at all.

#include "support/asio_run.h"

#include "tunnel/node_credentials.h"
#include "tunnel/session_stream.h"
#include "tunnel/stream_cipher.h"
#include "tunnel/target_address.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <QTest>

using namespace brimlo::tunnel;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A lower stream that records every write as one unit and never delivers a byte.
class RecordingStream final : public ByteStream {
public:
    explicit RecordingStream(asio::io_context &io, std::shared_ptr<std::vector<Bytes>> writes)
        : m_silence(io, asio::steady_timer::time_point::max()), m_writes(std::move(writes)) {}

    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t>) override {
        std::error_code ignored;
        co_await m_silence.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return 0;
    }
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) override {
        m_writes->emplace_back(bytes.begin(), bytes.end());
        co_return;
    }
    asio::awaitable<void> finishWriting() override { co_return; }
    void close() override { m_silence.cancel(); }

private:
    asio::steady_timer m_silence;
    std::shared_ptr<std::vector<Bytes>> m_writes;
};

Bytes plaintextOf(const NodeCredentials &node, const std::vector<Bytes> &writes) {
    StreamDecryptor decryptor(node.method, node.masterKey);
    Bytes plain;
    for (const Bytes &write : writes) {
        if (decryptor.decrypt(write, plain))
            return {};
    }
    return plain;
}

asio::awaitable<void> readOnce(std::shared_ptr<ByteStream> session) {
    Bytes buffer(4096);
    co_await session->readSome(buffer);
}

} // namespace

class tst_session_first_payload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerRidesWithTheFirstPayload_data() {
        QTest::addColumn<bool>("writeComes");
        QTest::newRow("read first, then a request") << true;
        QTest::newRow("read first, the server speaks first") << false;
    }

    void headerRidesWithTheFirstPayload() {
        QFETCH(bool, writeComes);
        asio::io_context io;
        const NodeCredentials node{CipherMethod::chacha20IetfPoly1305, masterKeyFromPassword("first payload")};
        const TargetAddress target{"example.test", 443};
        auto writes = std::make_shared<std::vector<Bytes>>();
        std::shared_ptr<ByteStream> session(
            SessionStream::client(std::make_unique<RecordingStream>(io, writes), node, target));

        // The relay's read of the node side starts before the client's request has arrived.
        asio::co_spawn(io, readOnce(session), asio::detached);
        io.poll();

        const std::string request = "GET / HTTP/1.1\r\n\r\n";
        Bytes expected;
        QVERIFY(!appendAddressHeader(target, expected));
        if (writeComes) {
            runAsio(io, session->writeAll({reinterpret_cast<const std::uint8_t *>(request.data()), request.size()}));
            expected.insert(expected.end(), request.begin(), request.end());
            QCOMPARE(writes->size(), std::size_t{1});
        } else {
            // Nothing to send: the header leaves alone so a server-first peer can answer.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (writes->empty() && io.run_one_until(deadline) > 0) {
            }
            QCOMPARE(writes->size(), std::size_t{1});
        }
        QCOMPARE(plaintextOf(node, *writes), expected);
        session->close();
        io.run_for(100ms);
    }
};

QTEST_GUILESS_MAIN(tst_session_first_payload)
#include "tst_session_first_payload.moc"
