// Throughput and the time for 1,000 short requests through our tunnel, beside shadowsocks-libev
// (ss-local -> ss-server) on the same data and direct loopback, for both ciphers; and what 200
// datagram clients leave behind on a node.
//
// Threads: the measuring client (and our tunnel's client side) on the main thread, our nodes on
// a second thread, the data source on a third; ss-local and ss-server are their own processes.

#include "process_clock.h"
#include "support/asio_run.h"
#include "support/loopback_servers.h"
#include "support/shadowsocks_process.h"
#include "support/socks5_connect.h"

#include "tunnel/byte_stream.h"
#include "tunnel/datagram_exchange.h"
#include "tunnel/io_thread.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_dialer.h"

#include <QCoreApplication>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace brimlo::tunnel;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

// 256 << 20 is 268435456 bytes per bulk round.
constexpr std::size_t kBulkBytes = std::size_t(256) << 20;
constexpr int kBulkRounds = 3;
constexpr int kRequests = 1000;
constexpr std::size_t kRequestBytes = 200;

// Answers a line "N\n" with N bytes, then closes.
class DataSource {
public:
    // Port 0 lets the system choose a free loopback port, and port() reads it back. The accept
    // loop runs on the given executor, which is the source thread in main.
    explicit DataSource(asio::any_io_executor executor) : m_acceptor(executor, {asio::ip::address_v4::loopback(), 0}) {
        asio::co_spawn(executor, acceptLoop(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        socket.set_option(asio::ip::tcp::no_delay(true));
        std::error_code error;
        asio::streambuf request;
        auto token = asio::redirect_error(asio::use_awaitable, error);
        // The streambuf may hold bytes past the newline; only the leading number is read from it.
        co_await asio::async_read_until(socket, request, '\n', token);
        if (error)
            co_return;
        std::istream stream(&request);
        std::size_t remaining = 0;
        // If no number can be read, `remaining` stays 0 and the source sends nothing before
        // closing its side.
        stream >> remaining;
        // One shared 256 KiB block of 0x5A bytes serves every connection, which only read from it.
        static const std::vector<std::uint8_t> block(256 * 1024, 0x5A);
        while (remaining > 0 && !error) {
            const std::size_t size = std::min(remaining, block.size());
            const auto out = asio::buffer(block.data(), size);
            co_await asio::async_write(socket, out, token);
            remaining -= size;
        }
        // Closing the sending side gives the reader its end of stream. The loop after it reads
        // until the peer closes or an error occurs, so the socket stays open until then.
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        char sink[64];
        while (!error)
            co_await socket.async_read_some(asio::buffer(sink), token);
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto socket = co_await m_acceptor.async_accept(asio::use_awaitable);
            const auto executor = socket.get_executor();
            // Each connection runs as its own coroutine, so a slow reader does not hold up new
            // accepts.
            asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
        }
    }

    asio::ip::tcp::acceptor m_acceptor;
};

using Opener = std::function<asio::awaitable<std::unique_ptr<ByteStream>>()>;

// Opens a fresh stream on each call, asks for `bytes`, and returns how many arrived before end of
// stream; callers compare that with what they asked for.
asio::awaitable<std::size_t> transfer(Opener open, std::size_t bytes) {
    std::unique_ptr<ByteStream> stream = co_await open();
    const std::string request = std::to_string(bytes) + "\n";
    const std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t *>(request.data()), request.size());
    co_await stream->writeAll(out);
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::size_t received = 0;
    for (;;) {
        const std::size_t read = co_await stream->readSome(buffer);
        if (read == 0)
            break;
        received += read;
    }
    stream->close();
    co_return received;
}

struct Figures {
    double gbitPerSecond = 0;
    double requestsMs = 0;
    bool ok = true;
};

asio::awaitable<Figures> measure(Opener open) {
    Figures figures;
    double best = 1e9;
    // Only the fastest bulk round sets the rate. `ok` becomes false if any round received a
    // different count.
    for (int round = 0; round < kBulkRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t received = co_await transfer(open, kBulkBytes);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.ok = figures.ok && received == kBulkBytes;
        best = std::min(best, seconds);
    }
    // For example, 268435456 × 8 / 1.0 s / 1e9 ≈ 2.15 Gbit/s.
    figures.gbitPerSecond = double(kBulkBytes) * 8 / best / 1e9;
    const auto start = std::chrono::steady_clock::now();
    // The requests run one after another, each opening and closing its own connection, so the time
    // includes connection setup through each path.
    for (int request = 0; request < kRequests; ++request) {
        const std::size_t received = co_await transfer(open, kRequestBytes);
        figures.ok = figures.ok && received == kRequestBytes;
    }
    figures.requestsMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    co_return figures;
}

Figures run(asio::io_context &io, Opener open) {
    Figures figures;
    // `ok` starts false, so an exception in measure leaves a row marked FAILED with zero figures.
    figures.ok = false;
    asio::co_spawn(io, measure(std::move(open)), [&](std::exception_ptr error, Figures result) {
        if (!error)
            figures = result;
    });
    // restart is needed because io ran out of work in the previous call. run returns once measure
    // has finished and nothing else is queued.
    io.restart();
    io.run();
    return figures;
}

asio::awaitable<std::unique_ptr<ByteStream>> openDirect(std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), port);
    co_await socket.async_connect(target, asio::use_awaitable);
    co_return std::make_unique<TcpByteStream>(std::move(socket));
}

asio::awaitable<std::unique_ptr<ByteStream>> openSocks(std::uint16_t proxy, std::uint16_t port) {
    asio::ip::tcp::socket socket = co_await socks5Connect(proxy, port);
    co_return std::make_unique<TcpByteStream>(std::move(socket));
}

asio::awaitable<std::unique_ptr<ByteStream>> openTunnel(std::vector<NodeEndpoint> hops, std::uint16_t port) {
    const TargetAddress target{"127.0.0.1", port};
    std::unique_ptr<ByteStream> stream = co_await openTunnelStream(hops, target);
    co_return stream;
}

void print(const char *path, const char *method, const Figures &figures) {
    std::printf("%-34s %-24s %8.2f Gbit/s %9.0f ms%s\n", path, method, figures.gbitPerSecond, figures.requestsMs,
                figures.ok ? "" : "  (FAILED)");
}

// Counts the entries in /proc/self/fd; if listing fails, it returns what it had counted so far.
long openDescriptors() {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error))
        ++count;
    return count;
}

// Resident memory and descriptors a node holds for 200 datagram clients, each from a socket
// (an association) of its own.
void associationFootprint(IoThread &nodeThread) {
    constexpr int kClients = 200;
    asio::io_context io;
    DatagramEchoServer echo(io);
    // A random key, so this node shares no credentials with the nodes in main.
    const NodeCredentials credentials{CipherMethod::chacha20IetfPoly1305, randomKey()};
    auto node = NodeServer::create(nodeThread.executor(), credentials);
    node->start();
    const std::vector<NodeEndpoint> hop{{"127.0.0.1", node->port(), credentials}};
    const std::vector<std::uint8_t> query(64, 'q');
    const long memoryBefore = brimlo::bench::residentKiB();
    const long descriptorsBefore = openDescriptors();
    int answered = 0;
    // Each client's exchange runs to completion on the local io before the next one starts. One
    // that throws, for example at the 5 s limit, counts as unanswered.
    for (int client = 0; client < kClients; ++client) {
        try {
            runAsio(io, exchangeDatagram(hop, {"127.0.0.1", echo.port()}, query, 5s));
            ++answered;
        } catch (const std::exception &) {
        }
    }
    // Differences from the readings taken before the loop; the association count comes from the
    // node's own counters.
    std::printf("\nnode, %d datagram clients (%d answered): +%ld KiB resident, +%ld descriptors, %lld associations\n",
                kClients, answered, brimlo::bench::residentKiB() - memoryBefore, openDescriptors() - descriptorsBefore,
                static_cast<long long>(node->counters().associations));
    node->stop();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    IoThread sourceThread;
    IoThread nodeThread;
    DataSource source(sourceThread.executor());
    const std::uint16_t port = source.port();
    asio::io_context io;

    std::printf("bulk: %zu MiB, best of %d; requests: %d sequential connections of %zu bytes\n\n", kBulkBytes >> 20,
                kBulkRounds, kRequests, kRequestBytes);
    std::printf("%-34s %-24s %15s %12s\n", "path", "method", "bulk", "1000 requests");
    const Figures direct = run(io, [port] { return openDirect(port); });
    print("direct loopback", "-", direct);

    // The map orders entries by cipher name, so the ratio lines print aes-256-gcm before
    // chacha20-ietf-poly1305 whatever the loop order.
    std::map<std::string, std::pair<Figures, Figures>> pairs; // method -> (ss pair, ours one hop)
    for (const char *name : {"chacha20-ietf-poly1305", "aes-256-gcm"}) {
        const CipherMethod method = *cipherMethodFromName(name);
        const QString methodText = QString::fromLatin1(name);
        const QString password = QStringLiteral("bench password");
        // The same password gives the key for our entry node and for ss-server, which lets our
        // client also reach ss-server below.
        const NodeCredentials credentials{method, masterKeyFromPassword("bench password")};

        Figures ssPair;
        auto ssServer = ShadowsocksProcess::server(methodText, password);
        std::unique_ptr<ShadowsocksProcess> ssLocal;
        // ss-local is started only if ss-server started. Otherwise ssPair stays at its defaults
        // with 0 Gbit/s, which the ratio loop reports as missing.
        if (ssServer)
            ssLocal = ShadowsocksProcess::local(methodText, password, ssServer->port());
        if (ssLocal) {
            const std::uint16_t proxy = ssLocal->port();
            ssPair = run(io, [proxy, port] { return openSocks(proxy, port); });
            print("ss-local -> ss-server", name, ssPair);
        } else {
            std::printf("%-34s %-24s (shadowsocks-libev not installed)\n", "ss-local -> ss-server", name);
        }

        auto entry = NodeServer::create(nodeThread.executor(), credentials);
        // The landing node uses a different password, so the two-hop path crosses two distinct
        // keys.
        auto landing = NodeServer::create(nodeThread.executor(), {method, masterKeyFromPassword("landing")});
        entry->start();
        landing->start();
        const std::vector<NodeEndpoint> oneHop{{"127.0.0.1", entry->port(), credentials}};
        const Figures ours = run(io, [oneHop, port] { return openTunnel(oneHop, port); });
        print("ours -> our node", name, ours);
        if (ssServer) {
            const std::vector<NodeEndpoint> toSs{{"127.0.0.1", ssServer->port(), credentials}};
            print("ours -> ss-server", name, run(io, [toSs, port] { return openTunnel(toSs, port); }));
        }
        // The entry node comes first, then the landing node with its own credentials.
        const std::vector<NodeEndpoint> twoHops{
            oneHop.front(), {"127.0.0.1", landing->port(), {method, masterKeyFromPassword("landing")}}};
        print("ours -> our entry -> our landing", name, run(io, [twoHops, port] { return openTunnel(twoHops, port); }));
        // Both nodes are stopped before the next cipher creates its own.
        entry->stop();
        landing->stop();
        pairs[name] = {ssPair, ours};
    }

    std::printf("\nratios, ours one hop / ss-local -> ss-server (goal: bulk >= 1.2):\n");
    for (const auto &[name, figures] : pairs) {
        const auto &[ss, ours] = figures;
        if (ss.gbitPerSecond <= 0) {
            std::printf("  %-24s no shadowsocks-libev figures\n", name.c_str());
            continue;
        }
        // The bulk ratio is ours over ss, while the request ratio is ss over ours, so above 1
        // means ours is faster in both. For example, 2.5 against 2.0 Gbit/s prints 1.25 x.
        std::printf("  %-24s bulk %.2f x, 1000 requests %.2f x faster\n", name.c_str(),
                    ours.gbitPerSecond / ss.gbitPerSecond, ss.requestsMs / ours.requestsMs);
    }
    std::printf("  direct loopback: %.2f Gbit/s\n", direct.gbitPerSecond);
    // Runs last, on the same node thread that served the tunnel nodes.
    associationFootprint(nodeThread);
    return 0;
}
