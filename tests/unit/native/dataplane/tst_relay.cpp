// The one relay, between every kind of stream it meets: plain sockets (copied, then spliced once
// a direction has carried a lot), streams that read only by waiting, and streams that read
// without waiting as a tunnel on a socket does. Each end is a loopback connection whose far side
// the test drives.

#include "support/asio_run.h"

#include "dataplane/relay/relay.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <QTest>

using namespace brimlo::runtime_service;
using namespace brimlo::testing;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Connection {
    tcp::socket near; // the relay's end
    tcp::socket far;  // the test's end
};

// Opens one loopback connection on a port the system picks (port 0). The connect runs before
// accept because the kernel completes the handshake into the listen backlog, so accept then
// returns at once; the acceptor closes on return, which leaves both sockets open.
Connection connectedPair(asio::io_context &io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket near(io);
    near.connect(acceptor.local_endpoint());
    tcp::socket far = acceptor.accept();
    return {std::move(near), std::move(far)};
}

// plain yields a TcpByteStream itself; waiting and readingNow both go through Wrapped and differ
// only in what canReadNow reports.
enum class Kind { plain, waiting, readingNow };

// A socket without its plain face: it reads only by waiting, or also without waiting.
class Wrapped final : public ByteStream {
public:
    Wrapped(tcp::socket socket, bool readsNow) : m_inner(std::move(socket)), m_readsNow(readsNow) {}

    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> into) override {
        const std::size_t read = co_await m_inner.readSome(into);
        co_return read;
    }
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) override { co_await m_inner.writeAll(bytes); }
    asio::awaitable<void> finishWriting() override { co_await m_inner.finishWriting(); }
    void close() override { m_inner.close(); }
    // With m_readsNow false this is false whatever the socket holds, so the relay can only read
    // this stream by awaiting readSome; with it true it reports what the inner socket reports.
    bool canReadNow() const override { return m_readsNow && m_inner.canReadNow(); }
    // Delegated even when m_readsNow is false, since only canReadNow decides whether the relay is
    // offered this path.
    std::optional<std::size_t> readNow(std::span<std::uint8_t> into) override { return m_inner.readNow(into); }
    asio::awaitable<void> waitReadable() override { co_await m_inner.waitReadable(); }

private:
    TcpByteStream m_inner;
    bool m_readsNow;
};

std::unique_ptr<ByteStream> streamOf(Kind kind, tcp::socket socket) {
    if (kind == Kind::plain)
        return std::make_unique<TcpByteStream>(std::move(socket));
    return std::make_unique<Wrapped>(std::move(socket), kind == Kind::readingNow);
}

// 31*i alone repeats every 256 bytes, so a chunk delivered at an offset that is a multiple of 256
// would still compare equal; the i/4093 term shifts the sequence every 4093 bytes and the seed
// keeps request and answer apart, so a lost, repeated or misplaced chunk changes the bytes.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(i * 31 + seed + i / 4093);
    return bytes;
}

// redirect_error turns failures into an error code, so the end of the stream stops the loop
// instead of throwing; any other error is rethrown.
asio::awaitable<Bytes> readToEnd(tcp::socket &socket) {
    Bytes all;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::error_code error;
    auto token = asio::redirect_error(asio::use_awaitable, error);
    for (;;) {
        const auto into = asio::buffer(buffer);
        const std::size_t read = co_await socket.async_read_some(into, token);
        if (error == asio::error::eof)
            break;
        if (error)
            throw std::system_error(error);
        // Only the bytes just read are appended, so a short last read adds none of the buffer's
        // stale contents.
        all.insert(all.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(read));
    }
    co_return all;
}

// async_write loops until every byte is out; the send shutdown then gives the peer its end of
// stream, without which the peer's readToEnd would never return.
asio::awaitable<void> sendAndFinish(tcp::socket &socket, const Bytes &bytes) {
    const auto out = asio::buffer(bytes);
    co_await asio::async_write(socket, out, asio::use_awaitable);
    socket.shutdown(tcp::socket::shutdown_send);
}

// The client sends its request and ends; the upstream reads all of it and only then answers
// and ends, so the answer crosses a relay that has already passed one end on.
asio::awaitable<Bytes> client(tcp::socket &socket, const Bytes &request) {
    co_await sendAndFinish(socket, request);
    Bytes answer = co_await readToEnd(socket);
    co_return answer;
}

asio::awaitable<Bytes> upstream(tcp::socket &socket, const Bytes &answer) {
    Bytes request = co_await readToEnd(socket);
    co_await sendAndFinish(socket, answer);
    co_return request;
}

// The && operator runs both sides at once and waits for both. Run one after the other they would
// stall: the client's megabytes would fill the relay and the kernel buffers while nobody read the
// upstream side. The tuple holds the client's result (the answer) first, then the upstream's (the
// request).
asio::awaitable<std::tuple<Bytes, Bytes>> exchange(tcp::socket &clientSide, tcp::socket &upstreamSide,
                                                    const Bytes &request, const Bytes &answer) {
    auto asking = client(clientSide, request);
    auto answering = upstream(upstreamSide, answer);
    auto both = std::move(asking) && std::move(answering);
    auto results = co_await std::move(both);
    co_return results;
}

// The finished callback only sets a bool, so this polls it every 5 ms on the same context; the
// flag is held by reference and must outlive the wait.
asio::awaitable<void> waitFor(asio::io_context &io, const bool &flag) {
    asio::steady_timer tick(io);
    while (!flag) {
        tick.expires_after(std::chrono::milliseconds(5));
        co_await tick.async_wait(asio::use_awaitable);
    }
}

// Whether the far end sees its connection end (a clean end or a reset).
asio::awaitable<bool> ends(tcp::socket &socket) {
    std::array<std::uint8_t, 16> buffer{};
    std::error_code error;
    auto token = asio::redirect_error(asio::use_awaitable, error);
    const auto into = asio::buffer(buffer);
    // Reads at most 16 bytes: data arriving first, or any other error, yields false.
    co_await socket.async_read_some(into, token);
    co_return error == asio::error::eof || error == asio::error::connection_reset;
}

// Owns both connections and the byte counters; the relay is handed &uplink, &downlink and this, so
// the object must stay where it is until finished has run.
struct Relayed {
    Connection client;
    Connection upstream;
    std::atomic<std::uint64_t> uplink{0};
    std::atomic<std::uint64_t> downlink{0};
    // Counted rather than only flagged so a test can tell that finished ran exactly once; done is
    // what waitFor polls.
    int finished = 0;
    bool done = false;

    Relayed(asio::io_context &io, Kind clientKind, Kind upstreamKind, RelayOptions options,
            TokenBucket *limit = nullptr)
        : client(connectedPair(io)), upstream(connectedPair(io)) {
        RelayEnds relayEnds;
        // The near sockets are moved into the relay here, so afterwards only the far sockets of
        // client and upstream are usable.
        relayEnds.client = streamOf(clientKind, std::move(client.near));
        relayEnds.upstream = streamOf(upstreamKind, std::move(upstream.near));
        // When a limit is given, both directions draw from the same bucket.
        relayEnds.uplink = {&uplink, nullptr, limit};
        relayEnds.downlink = {&downlink, nullptr, limit};
        // Replaces any finished callback the caller put in options.
        options.finished = [this] {
            ++finished;
            done = true;
        };
        startRelay(io.get_executor(), std::move(relayEnds), std::move(options));
    }
};

} // namespace

// Lets Kind be a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Kind)

class RelayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sizes are whole megabytes, to which the test adds an odd remainder.
    void carriesBothWaysAndPassesEachEndOn_data() {
        QTest::addColumn<Kind>("clientKind");
        QTest::addColumn<Kind>("upstreamKind");
        QTest::addColumn<int>("requestBytes");
        QTest::addColumn<int>("answerBytes");
        QTest::addColumn<bool>("limited");
        // Past a megabyte a direction between plain sockets splices.
        QTest::newRow("plain, spliced") << Kind::plain << Kind::plain << 3 << 5 << false;
        // A request of 0 megabytes still carries the 777 extra bytes, so no direction is ever
        // empty.
        QTest::newRow("plain, short") << Kind::plain << Kind::plain << 0 << 1 << false;
        QTest::newRow("plain, rate limited") << Kind::plain << Kind::plain << 2 << 2 << true;
        QTest::newRow("to a waiting reader") << Kind::plain << Kind::waiting << 2 << 3 << false;
        QTest::newRow("from a waiting reader") << Kind::waiting << Kind::plain << 3 << 2 << false;
        QTest::newRow("to a reader without waiting") << Kind::plain << Kind::readingNow << 2 << 3 << false;
        QTest::newRow("between readers without waiting") << Kind::readingNow << Kind::readingNow << 3 << 2 << false;
        QTest::newRow("waiting and without waiting") << Kind::waiting << Kind::readingNow << 2 << 2 << false;
    }
    void carriesBothWaysAndPassesEachEndOn() {
        QFETCH(Kind, clientKind);
        QFETCH(Kind, upstreamKind);
        QFETCH(int, requestBytes);
        QFETCH(int, answerBytes);
        QFETCH(bool, limited);
        asio::io_context io;
        TokenBucket limit;
        // The bucket is set up in every row but handed to the relay only when the row is limited.
        limit.setRate(64u * 1024 * 1024, limit.now());
        RelayOptions options;
        Relayed relayed(io, clientKind, upstreamKind, options, limited ? &limit : nullptr);
        // Sizes off any buffer's multiple, so the last read is a partial one.
        const Bytes request = pattern(std::size_t(requestBytes) * 1024 * 1024 + 777, 1);
        const Bytes answer = pattern(std::size_t(answerBytes) * 1024 * 1024 + 4321, 2);

        // Bound in tuple order: the client's result is the answer, the upstream's the request.
        const auto [answered, requested] =
            runAsio(io, exchange(relayed.client.far, relayed.upstream.far, request, answer));
        QVERIFY(requested == request);
        QVERIFY(answered == answer);
        // Both far ends can have all their bytes before the relay reports finished, so the test
        // waits for that separately before checking the count and the counters.
        runAsio(io, waitFor(io, relayed.done));
        QCOMPARE(relayed.finished, 1);
        // Each counter must equal exactly the bytes that crossed in its direction, remainder
        // included.
        QCOMPARE(relayed.uplink.load(), std::uint64_t(request.size()));
        QCOMPARE(relayed.downlink.load(), std::uint64_t(answer.size()));
    }

    // Neither far end sends anything, so only the 50 ms idle time can end the relay; both far ends
    // must then see their connection end.
    void silentRelayEndsAfterItsIdleTime() {
        asio::io_context io;
        RelayOptions options;
        options.idleTimeout = std::chrono::milliseconds(50);
        Relayed relayed(io, Kind::plain, Kind::readingNow, options);
        QVERIFY(runAsio(io, ends(relayed.client.far)));
        QVERIFY(runAsio(io, ends(relayed.upstream.far)));
        runAsio(io, waitFor(io, relayed.done));
        QCOMPARE(relayed.finished, 1);
    }

    void stoppingTheProxiesAbortsTheRelayAndFreesItsSlot() {
        asio::io_context io;
        TrafficCounters counters;
        ConnectionRegistry registry(counters, ConnectionLimits{1, 0, 1});
        // Takes the registry's one place; the slot is later moved into the relay, which then holds
        // it.
        std::optional<ClientSlot> slot = registry.admit(std::nullopt);
        QVERIFY(slot);
        QVERIFY(!registry.admit(std::nullopt)); // the one place is taken
        RelayOptions options;
        options.registry = &registry;
        std::atomic<std::uint64_t> carried{0};
        Connection client = connectedPair(io);
        Connection upstream = connectedPair(io);
        bool done = false;
        options.finished = [&done] { done = true; };
        // Both directions count into the same carried counter, since only the slot's release is
        // under test here.
        RelayEnds relayEnds{std::make_unique<TcpByteStream>(std::move(client.near)),
                            std::make_unique<Wrapped>(std::move(upstream.near), false),
                            {&carried, nullptr, nullptr},
                            {&carried, nullptr, nullptr},
                            std::move(*slot)};
        startRelay(io.get_executor(), std::move(relayEnds), std::move(options));
        // poll runs only the handlers ready now, so the relay gets started before abortAll,
        // without a run that would block while nothing is sent.
        io.poll();

        registry.abortAll();
        QVERIFY(runAsio(io, ends(client.far)));
        QVERIFY(runAsio(io, ends(upstream.far)));
        runAsio(io, waitFor(io, done));
        // Runs any handlers still ready after finished before the registry is asked for a place
        // again.
        io.poll();
        QVERIFY(registry.admit(std::nullopt)); // the relay gave its place back
    }
};

QTEST_GUILESS_MAIN(RelayTest)
#include "tst_relay.moc"
