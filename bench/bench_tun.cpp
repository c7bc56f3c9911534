// TUN capture benchmark, root only, in the two network namespaces of the capture tests: a
// "client" running brimlo-runtime in TUN mode (global routing) and an "internet" holding a stock
// ss-server node and the bench's own servers.
// - bulk TCP from the client to a server in the internet, one and four streams, both directions:
//   through the tun (plain sockets, no proxy setting) beside the same route through the
//   runtime's SOCKS5 proxy;
// - UDP sent through the tun at 100 Mbit/s, and the share that never arrived.
//
//   sudo bench_tun [megabytes per bulk run, default 128]

#include "tun/capture_network.h"
#include "tun/capture_profile.h"
#include "protocol/json_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace brimlo::testing;
using namespace brimlo::testing::capture;
using Json = nlohmann::ordered_json;

// The 8-byte count is sent and read in host byte order; both ends run on the same machine.
constexpr std::uint16_t kSinkPort = 9100;   // reads as many bytes as announced, then answers one byte
constexpr std::uint16_t kSourcePort = 9101; // sends as many bytes as asked for
constexpr std::uint16_t kUdpSinkPort = 9102;
constexpr int kRuns = 3; // the best of these is shown
constexpr double kUdpMegabits = 100;
constexpr int kUdpSeconds = 3;
// At 100 Mbit/s, datagrams of 1200 bytes come to 100e6 / 8 / 1200 ≈ 10417 per second, or about
// 31250 over kUdpSeconds.
constexpr std::size_t kDatagramSize = 1200;

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE; the result is false on an error or a zero-byte send.
bool sendAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Returns false when the peer closes (recv returns 0) or an error occurs before `size` bytes
// arrive.
bool readExactly(int fd, char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Counts bytes until the peer closes or an error occurs; bulk relies on a short count to spot a
// cut-off download.
std::uint64_t readToEnd(int fd) {
    std::vector<char> buffer(256 * 1024);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        total += std::uint64_t(n);
    return total;
}

// The bench's servers in the internet: a sink and a source for bulk TCP, a UDP counter.
class Servers {
public:
    bool start(const QString &internet) {
        sink_ = listenOn(internet, kSinkPort);
        source_ = listenOn(internet, kSourcePort);
        udp_ = socketIn(internet, SOCK_DGRAM);
        const sockaddr_in udpAt = ipv4Endpoint(kServer, kUdpSinkPort);
        // 32 << 20 is 32 MiB. SO_RCVBUFFORCE may go past the system maximum but needs privilege,
        // which the root check in main provides; the result is not checked.
        int size = 32 << 20;
        ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
        // A 200 ms receive timeout lets the counting thread wake up and see stopping_ even when no
        // datagrams arrive.
        const timeval poll{0, 200000};
        ::setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof(poll));
        // bind is checked last. If any step failed, no thread is started and the destructor closes
        // whatever did open.
        if (sink_ < 0 || source_ < 0 || udp_ < 0 || ::bind(udp_, reinterpret_cast<const sockaddr *>(&udpAt), sizeof(udpAt)) != 0)
            return false;
        // Sink: reads the announced count in pieces of up to 256 KiB and discards them, then sends
        // "k" so the uploader knows every byte was consumed.
        threads_.emplace_back([this] { serve(sink_, [](int fd) {
            std::uint64_t size = 0;
            if (!readExactly(fd, reinterpret_cast<char *>(&size), sizeof(size)))
                return;
            std::vector<char> buffer(256 * 1024);
            while (size > 0) {
                const ssize_t n = ::recv(fd, buffer.data(), std::size_t(std::min<std::uint64_t>(size, buffer.size())), 0);
                if (n <= 0)
                    return;
                size -= std::uint64_t(n);
            }
            sendAll(fd, "k", 1);
        }); });
        // Source: sends the announced count of 'x' bytes. serve closes the socket afterwards,
        // which is the end of data that readToEnd waits for.
        threads_.emplace_back([this] { serve(source_, [](int fd) {
            std::uint64_t size = 0;
            if (!readExactly(fd, reinterpret_cast<char *>(&size), sizeof(size)))
                return;
            const std::vector<char> block(256 * 1024, 'x');
            while (size > 0) {
                const std::size_t part = std::size_t(std::min<std::uint64_t>(size, block.size()));
                if (!sendAll(fd, block.data(), part))
                    return;
                size -= part;
            }
        }); });
        threads_.emplace_back([this] {
            std::vector<char> buffer(65536);
            // stopping_ is checked each time recv returns, including on a timeout; each datagram,
            // whatever its size, adds one to datagrams_.
            while (!stopping_) {
                if (::recv(udp_, buffer.data(), buffer.size(), 0) > 0)
                    ++datagrams_;
            }
        });
        return true;
    }
    ~Servers() {
        // Shutting down the listeners makes accept fail, which ends both serve loops. serve then
        // joins its connection threads, so destruction waits for any transfer still running.
        stopping_ = true;
        for (const int fd : {sink_, source_})
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        for (std::thread &thread : threads_)
            thread.join();
        // Descriptors are closed only after every thread has joined.
        for (const int fd : {sink_, source_, udp_})
            if (fd >= 0)
                ::close(fd);
    }
    std::uint64_t datagrams() const { return datagrams_; }

private:
    // Returns -1 on any failure and closes the socket if one was made. The backlog of 64 is well
    // above the four parallel streams.
    static int listenOn(const QString &ns, std::uint16_t port) {
        const int fd = socketIn(ns, SOCK_STREAM);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const sockaddr_in at = ipv4Endpoint(kServer, port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0 || ::listen(fd, 64) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
    // Starts one thread per accepted connection, with `each` copied into it; the connection is
    // closed when `each` returns. All connection threads are joined once accept fails.
    void serve(int listener, const std::function<void(int)> &each) {
        std::vector<std::thread> connections;
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                break;
            connections.emplace_back([fd, each] {
                each(fd);
                ::close(fd);
            });
        }
        for (std::thread &connection : connections)
            connection.join();
    }

    int sink_ = -1, source_ = -1, udp_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> datagrams_{0};
    std::vector<std::thread> threads_;
};

// A connection from the client namespace to the server's `port`: straight (into the tun) or
// through the runtime's SOCKS5 proxy on loopback.
int connectFromClient(const QString &client, std::uint16_t port, std::uint16_t socksPort) {
    const int fd = socketIn(client, SOCK_STREAM);
    // With a SOCKS port, the TCP connection goes to loopback inside the client namespace. Without
    // one, it goes straight to the server address and is captured by the tun.
    const sockaddr_in at = socksPort ? ipv4Endpoint("127.0.0.1", socksPort) : ipv4Endpoint(kServer, port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (socksPort) {
        const sockaddr_in target = ipv4Endpoint(kServer, port);
        // SOCKS5 greeting: version 5, one method offered, method 0.
        const char greeting[3] = {5, 1, 0}; // no authentication
        char request[10] = {5, 1, 0, 1};   // CONNECT to an IPv4 address
        // After version 5, CONNECT, reserved 0 and address type 1 come 4 address bytes and 2 port
        // bytes. sin_addr and sin_port are already in network order, so they are copied as they
        // are.
        std::memcpy(request + 4, &target.sin_addr, 4);
        std::memcpy(request + 8, &target.sin_port, 2);
        char chosen[2], reply[10];
        // The method choice is read but not examined. The 10-byte reply is the size of one with an
        // IPv4 bound address, and reply[1] is its status, 0 for success.
        if (!sendAll(fd, greeting, 3) || !readExactly(fd, chosen, 2) || !sendAll(fd, request, 10) ||
            !readExactly(fd, reply, 10) || reply[1] != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Megabits per second of `total` bytes in `streams` parallel connections; 0 on a failure.
double bulk(const QString &client, std::uint16_t socksPort, int streams, bool upload, std::uint64_t total) {
    std::vector<int> connections;
    // A failed connection stops the opening of more. The shortfall marks the run as failed, but
    // the connections already open are still used and closed.
    for (int index = 0; index < streams; ++index) {
        const int fd = connectFromClient(client, upload ? kSinkPort : kSourcePort, socksPort);
        if (fd < 0)
            break;
        connections.push_back(fd);
    }
    std::atomic<bool> failed{int(connections.size()) != streams};
    // Each stream carries an equal share; 128 MiB over 4 streams is 33554432 bytes each. Any
    // remainder of the division is not sent, and the rate below counts only what was sent.
    const std::uint64_t each = total / std::uint64_t(streams);
    QElapsedTimer clock;
    // The clock starts after every connection and SOCKS handshake is set up, so only the data
    // phase is timed.
    clock.start();
    std::vector<std::thread> threads;
    for (const int fd : connections) {
        threads.emplace_back([&, fd] {
            if (upload) {
                if (!sendAll(fd, reinterpret_cast<const char *>(&each), sizeof(each))) {
                    failed = true;
                    return;
                }
                const std::vector<char> block(256 * 1024, 'y');
                for (std::uint64_t left = each; left > 0;) {
                    const std::size_t part = std::size_t(std::min<std::uint64_t>(left, block.size()));
                    if (!sendAll(fd, block.data(), part)) {
                        failed = true;
                        return;
                    }
                    left -= part;
                }
                // Waiting for the sink's single byte makes the time cover the server reading
                // everything, not just local buffering.
                char done = 0;
                if (!readExactly(fd, &done, 1))
                    failed = true;
            } else {
                // Download: announce the count, then read until the source closes. Any byte total
                // other than `each` counts as a failure.
                if (!sendAll(fd, reinterpret_cast<const char *>(&each), sizeof(each)) || readToEnd(fd) != each)
                    failed = true;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    for (const int fd : connections)
        ::close(fd);
    // Mbit/s is bytes × 8 / 1e6 / seconds; 134217728 bytes in 1 s gives about 1073.7. A failure
    // returns 0.
    return failed ? 0 : double(each * std::uint64_t(streams)) * 8 / 1e6 / seconds;
}

// Datagrams sent through the tun at kUdpMegabits; the share the sink never counted.
double udpLoss(const QString &client, Servers &servers, std::uint64_t &sent) {
    const int fd = socketIn(client, SOCK_DGRAM);
    const sockaddr_in at = ipv4Endpoint(kServer, kUdpSinkPort);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0)
        return -1;
    const std::vector<char> datagram(kDatagramSize, 'u');
    // The first datagram opens the flow through the node; counted apart.
    ::send(fd, datagram.data(), datagram.size(), 0);
    // The half-second pause lets the opening datagram reach the counter before the baseline is
    // taken, so it is left out of `arrived`.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = servers.datagrams();
    sent = 0;
    const double perSecond = kUdpMegabits * 1e6 / 8 / double(kDatagramSize);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= kUdpSeconds)
            break;
        // Sends in bursts until the count catches up with elapsed × perSecond. A failed or short
        // send yields instead of counting, so `sent` counts only whole datagrams.
        while (double(sent) < elapsed * perSecond) {
            if (::send(fd, datagram.data(), datagram.size(), 0) == ssize_t(datagram.size()))
                ++sent;
            else
                std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Allows two seconds for datagrams still in flight to reach the counter before it is read.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::close(fd);
    const std::uint64_t arrived = servers.datagrams() - before;
    // Clamping `arrived` to `sent` keeps the share from going negative; -1 means nothing was sent
    // or the socket could not be used.
    return sent ? 100.0 * (1.0 - double(std::min(arrived, sent)) / double(sent)) : -1;
}

// brimlo-runtime over its standard streams.
class Runtime {
public:
    bool start(const QString &client, const QString &profilePath) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Every variable whose name ends in _proxy, in any letter case, is removed from the
        // runtime's environment.
        for (const QString &name : environment.keys())
            if (name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
                environment.remove(name);
        environment.insert(QStringLiteral("BRIMLO_RUNTIME_PROFILE"), profilePath);
        process_.setProcessEnvironment(environment);
        QString program = qEnvironmentVariable("BRIMLO_BIN_DIR");
        // Without BRIMLO_BIN_DIR, the runtime is looked for in ../bin relative to the bench's own
        // directory.
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
        // ip netns exec starts the runtime inside the client namespace, so its tun and its
        // loopback proxy are both there.
        process_.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), client,
                                              program + QStringLiteral("/brimlo-runtime"), QStringLiteral("--runtime")});
        return process_.waitForStarted(10000);
    }
    ~Runtime() {
        // Sends "stop", closes standard input, and gives the process 10 s to exit; after that it
        // is killed and waited on for up to 5 s more.
        if (process_.state() != QProcess::NotRunning) {
            call("stop", Json::object());
            process_.closeWriteChannel();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // The reply's "result", or null with the reply printed.
    Json call(const std::string &method, const Json &params) {
        // Ids start at 1 and rise with each call; reply lines with any other id are skipped.
        const int id = ++lastId_;
        const Json request = {{"id", id}, {"method", method}, {"params", params}};
        process_.write(QByteArray::fromStdString(request.dump() + "\n"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            // Waits in one-second steps so the overall 30-second limit is still checked when
            // nothing arrives.
            if (!process_.canReadLine() && !process_.waitForReadyRead(1000))
                continue;
            while (process_.canReadLine()) {
                // Parsed without exceptions; a line that is not JSON yields a value that is not an
                // object and is skipped.
                const Json reply = Json::parse(process_.readLine().toStdString(), nullptr, false);
                if (!reply.is_object() || reply.value("id", -1) != id)
                    continue;
                if (reply.contains("result"))
                    return reply["result"];
                std::fprintf(stderr, "bench_tun: %s: %s\n", method.c_str(), reply.dump().c_str());
                // A reply without "result" and a missing reply both give null, and main treats
                // null as failure.
                return nullptr;
            }
        }
        std::fprintf(stderr, "bench_tun: %s: no reply\n", method.c_str());
        return nullptr;
    }
    // From the line the runtime writes when its local proxies open.
    std::uint16_t socksPort() {
        static const QRegularExpression line(QStringLiteral("local proxies on socks5 127\\.0\\.0\\.1:(\\d+)"));
        // Standard error accumulates across calls, so text read earlier can still match. The
        // result is 0 while the line has not appeared.
        stderr_ += process_.readAllStandardError();
        const auto match = line.match(QString::fromUtf8(stderr_));
        return match.hasMatch() ? std::uint16_t(match.captured(1).toUInt()) : 0;
    }

private:
    QProcess process_;
    QByteArray stderr_;
    int lastId_ = 0;
};

Json initializeParams() {
    Json params = Json::object();
    params["client_id"] = "6f1c1f0e-2a4b-4c52-9c35-0d6a7b8e9f10";
    params["platform"] = "linux";
    params["app_version"] = "1.4.0";
    params["device_private_seed"] = "c2VlZC1mb3ItdGVzdHM";
    params["runtime_cache_directory"] = "/tmp/brimlo-bench-tun-cache";
    params["ech_config"] = nullptr;
    params["preferences"] = preferences("global");
    return params;
}

int fail(const char *why) {
    std::fprintf(stderr, "bench_tun: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0)
        return fail("needs root: it builds network namespaces and runs the runtime's privileged keeper (sudo bench_tun)");
    for (const char *tool : {"ip", "ss-server"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return fail(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    // strtoull gives 0 for text that is not a number, and the check below rejects that.
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 128;
    if (megabytes == 0)
        return fail("usage: bench_tun [megabytes per bulk run]");
    // Converts megabytes to bytes: 128 << 20 is 134217728.
    const std::uint64_t total = megabytes << 20;

    NetworkNamespaces ns(QStringLiteral("tunbench"));
    if (!buildNetwork(ns))
        return fail("could not build the network namespaces");
    const QString client = ns.name(QStringLiteral("client"));
    Internet internet;
    Servers servers;
    if (!internet.start(ns) || !servers.start(ns.name(QStringLiteral("internet"))))
        return fail("could not start the node and the servers");

    QTemporaryDir dir;
    QFile profile(dir.filePath(QStringLiteral("profile.json")));
    if (!dir.isValid() || !profile.open(QIODevice::WriteOnly) || profile.write(QByteArray::fromStdString(nodeProfile().dump())) < 0)
        return fail("could not write the profile");
    profile.close();
    // Objects are destroyed in reverse order of declaration, so the runtime stops first, then the
    // profile directory, the servers, the node and finally the namespaces.
    Runtime runtime;
    // Capture mode is set before initialize, and connect comes last; a null result from any call
    // stops the bench.
    if (!runtime.start(client, profile.fileName()) || runtime.call("setCaptureMode", {{"mode", "tun"}}).is_null() ||
        runtime.call("initialize", initializeParams()).is_null() || runtime.call("connect", Json::object()).is_null())
        return fail("the runtime did not connect in TUN mode");
    // Read right after connect has returned a result.
    const std::uint16_t socks = runtime.socksPort();
    if (socks == 0)
        return fail("the runtime did not name its SOCKS5 port");

    std::printf("TUN capture, %llu MiB per bulk run, best of %d; Mbit/s\n", (unsigned long long)megabytes, kRuns);
    std::printf("%-22s %10s %10s %8s\n", "bulk TCP", "tun", "socks5", "ratio");
    for (const int streams : {1, 4}) {
        for (const bool upload : {true, false}) {
            double viaTun = 0, viaSocks = 0;
            for (int run = 0; run < kRuns; ++run) {
                // Tun and SOCKS5 runs alternate. A failed run returns 0, which never raises the
                // maximum.
                viaTun = std::max(viaTun, bulk(client, 0, streams, upload, total));
                viaSocks = std::max(viaSocks, bulk(client, socks, streams, upload, total));
            }
            const QString label = QStringLiteral("%1 stream%2 %3").arg(streams).arg(streams > 1 ? "s" : "").arg(upload ? "up" : "down");
            // The ratio prints as 0.00 when the SOCKS5 path never succeeded.
            std::printf("%-22s %10.0f %10.0f %8.2f\n", qPrintable(label), viaTun, viaSocks, viaSocks > 0 ? viaTun / viaSocks : 0.0);
        }
    }
    std::uint64_t sent = 0;
    // Runs after the TCP rows, through the same runtime and servers; a loss of -1 means the UDP
    // socket could not be used or nothing was sent.
    const double loss = udpLoss(client, servers, sent);
    std::printf("UDP through tun at %.0f Mbit/s for %d s: %llu datagrams of %zu bytes sent, %.2f %% lost\n", kUdpMegabits,
                kUdpSeconds, (unsigned long long)sent, kDatagramSize, loss);
    return 0;
}
