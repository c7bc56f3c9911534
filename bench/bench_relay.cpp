// Relay benchmark, in one run:
// - through brimlo-runtime's SOCKS5 proxy with a direct rule (a loopback target): bulk throughput,
//   1,000 short requests and the memory of 1,000 idle connections, beside a direct loopback
//   connection, microsocks and dante;
// - through the runtime's tunnel, one hop, for both ciphers: bulk throughput and 1,000 short
//   requests to a node of ours and to ss-server, beside ss-local -> ss-server on the same data.
// Every program is started here on 127.0.0.1 with ports the system chooses; a program that is
// not installed is skipped.
//
//   bench_relay [megabytes per bulk run, default 256] [--runtime-only]
//
// --runtime-only: the direct connection and brimlo-runtime's SOCKS5 proxy alone, for quick
// before/after comparisons of the relay.

#include "support/shadowsocks_process.h"

#include "tunnel/io_thread.h"
#include "tunnel/node_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using brimlo::testing::ShadowsocksProcess;

// Counts shared by every path measured: short request rounds, idle connections held for the memory
// figure, and bulk runs of which the best is kept.
constexpr int kShortRequests = 1000;
constexpr int kIdleConnections = 1000;
constexpr int kBulkRuns = 3;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Asks the system for a free port by binding port 0, reading the chosen port back and closing the
// socket, so a program started afterwards can be told to listen on it.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Loops over partial sends until every byte is out; MSG_NOSIGNAL turns a write to a closed peer
// into a failed send instead of a SIGPIPE that would end the bench.
bool sendAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Fails if the peer closes before size bytes arrive, on a receive error, or when the receive
// timeout set by openConnection expires.
bool readExactly(int fd, char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The target: reads one command line, then "BULK n" sends n bytes and closes, "SHORT" sends 128
// bytes and closes, "IDLE" keeps the connection open until the server ends.
class TargetServer {
public:
    // Listens on a system-chosen loopback port; the large backlog lets many connections queue
    // while the single serving thread handles one at a time. The thread starts last, after m_port
    // is known.
    TargetServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        ::listen(m_listener, 4096);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept4 fail so serve returns; the held idle
    // connections are closed only after the join, once the serving thread can no longer add to
    // them.
    ~TargetServer() {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        closeIdle();
    }
    uint16_t port() const { return m_port; }
    // Closing the target's ends of the held connections lets the proxy tear down the relayed
    // connections it keeps for them.
    void closeIdle() {
        for (int fd : m_idle)
            ::close(fd);
        m_idle.clear();
    }

private:
    // Handles connections one after another on this thread: a bulk or short reply is sent in full
    // before the next accept, so measured requests never overlap at the target.
    void serve() {
        // One shared 1 MiB block of 'b' bytes is resent as often as a bulk reply needs.
        static const std::vector<char> block(1 << 20, 'b');
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string command;
            char c;
            // The command is read a byte at a time so nothing past the line feed is consumed; a
            // client that closes early leaves a partial command.
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
                command += c;
            if (command.rfind("BULK ", 0) == 0) {
                // e.g. BULK 3000000 goes out as two 1 MiB pieces and one of 902,848 bytes; closing
                // the socket afterwards is what tells the client the download is complete.
                size_t left = std::stoull(command.substr(5));
                while (left > 0) {
                    const size_t part = std::min(left, block.size());
                    if (!sendAll(fd, block.data(), part))
                        break;
                    left -= part;
                }
                ::close(fd);
            } else if (command == "SHORT") {
                // The reply is 128 zero bytes, matching the reply size shortRequests reads.
                const char reply[128] = {};
                sendAll(fd, reply, sizeof(reply));
                ::close(fd);
            } else {
                // Any other command, IDLE included, leaves the connection open and held until
                // closeIdle or the destructor.
                m_idle.push_back(fd);
            }
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    // Set by the destructor on the main thread and read by the serving thread.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<int> m_idle;
};

// Connects to the target directly (proxyPort 0) or through a SOCKS5 proxy, which is asked for
// 127.0.0.1 or, when given, for `name`; -1 on failure.
int openConnection(uint16_t proxyPort, uint16_t targetPort, const std::string &name = {}) {
    // Without a proxy it connects straight to the target; otherwise it completes the SOCKS5
    // exchange before returning, so callers send their command over an established relay.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0}; // a proxy that stalls fails its figure instead of hanging the bench
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const sockaddr_in address = loopback(proxyPort ? proxyPort : targetPort);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    if (proxyPort) {
        // Version 5, one method offered, method 0 (no authentication).
        const unsigned char greeting[] = {5, 1, 0};
        std::string request("\x05\x01\x00", 3);
        if (name.empty())
            request += std::string("\x01\x7f\x00\x00\x01", 5);
        else
            request += '\x03' + std::string(1, char(name.size())) + name;
        request += char(targetPort >> 8);
        request += char(targetPort & 0xFF);
        // reply holds the two-byte method answer at 0, the reply head (version, status, reserved,
        // address type) at 2 to 5, then the bound address: status at index 3 must be 0, and
        // address type 4 means 16 address bytes plus the port (18), any other type 4 bytes plus
        // the port (6).
        char reply[32];
        // One step at a time: some proxies read the greeting alone and drop what follows it.
        if (!sendAll(fd, reinterpret_cast<const char *>(greeting), sizeof(greeting)) || !readExactly(fd, reply, 2)
            || !sendAll(fd, request.data(), request.size()) || !readExactly(fd, reply + 2, 4) || reply[3] != 0
            || !readExactly(fd, reply + 6, reply[5] == 4 ? 18 : 6)) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Megabytes per second of one download of `bytes`, the best of a few runs; none on failure.
std::optional<double> bulk(uint16_t proxyPort, uint16_t targetPort, size_t bytes, const std::string &name = {},
                           int runs = kBulkRuns) {
    // best stays empty until a run completes; any failed connection or short download returns
    // nothing, discarding the runs already made.
    std::optional<double> best;
    std::vector<char> buffer(1 << 20);
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        // The timer starts before connecting, so each run's rate includes the connection and any
        // SOCKS5 exchange.
        timer.start();
        const int fd = openConnection(proxyPort, targetPort, name);
        if (fd < 0)
            return std::nullopt;
        const std::string command = "BULK " + std::to_string(bytes) + "\n";
        sendAll(fd, command.data(), command.size());
        size_t received = 0;
        ssize_t n;
        // Reads until the target closes its end; a receive timeout also ends the loop and then
        // fails the size check.
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            received += size_t(n);
        ::close(fd);
        if (received != bytes)
            return std::nullopt;
        // Decimal megabytes per second: e.g. 256,000,000 bytes in 0.5 s gives 512.
        const double rate = double(bytes) / 1e6 / (double(timer.nsecsElapsed()) / 1e9);
        best = std::max(best.value_or(0), rate);
    }
    return best;
}

// Milliseconds for kShortRequests sequential connect-request-reply-close rounds.
std::optional<double> shortRequests(uint16_t proxyPort, uint16_t targetPort, const std::string &name = {}) {
    // One timer spans all rounds, connection setup and proxy handshakes included; the first
    // failure abandons the figure.
    QElapsedTimer timer;
    timer.start();
    char reply[128];
    for (int i = 0; i < kShortRequests; ++i) {
        const int fd = openConnection(proxyPort, targetPort, name);
        if (fd < 0)
            return std::nullopt;
        const bool ok = sendAll(fd, "SHORT\n", 6) && readExactly(fd, reply, sizeof(reply));
        ::close(fd);
        if (!ok)
            return std::nullopt;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// Resident set size in KiB from /proc; -1 if the file cannot be opened, and 0 if the VmRSS line is
// absent, since an empty capture converts to 0.
long rssKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLong();
}

// CPU seconds (user and system, all threads) the process has used so far.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces): state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Splitting from after ") " puts field 3 at index 0, so utime and stime are indexes 11 and 12,
    // which this size check guarantees exist.
    if (fields.size() < 13)
        return 0;
    // Ticks to seconds: e.g. 250 user plus 50 system ticks at 100 ticks per second give 3 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// RSS before and with kIdleConnections open through the proxy.
std::optional<std::pair<long, long>> idleMemory(qint64 pid, uint16_t proxyPort, TargetServer &target,
                                                const std::string &name = {}) {
    // Taken before any idle connection opens, as the baseline.
    const long before = rssKiB(pid);
    std::vector<int> open;
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = openConnection(proxyPort, target.port(), name);
        // Each connection sends IDLE so the target holds it open; the loop stops at the first
        // failure, leaving fewer open.
        if (fd < 0 || !sendAll(fd, "IDLE\n", 5))
            break;
        open.push_back(fd);
    }
    ::usleep(300000); // let the proxy settle
    const long with = rssKiB(pid);
    // The figure is kept only if every connection opened, but the ones that did are closed either
    // way.
    const bool all = int(open.size()) == kIdleConnections;
    for (int fd : open)
        ::close(fd);
    // The target's ends are closed too, and the second pause gives the proxy time to release the
    // connections before the next measurement.
    target.closeIdle();
    ::usleep(300000);
    if (!all)
        return std::nullopt;
    return std::pair(before, with);
}

// A started program, owning its process, with the loopback SOCKS5 port it listens on.
struct Proxy {
    QString name;
    std::unique_ptr<QProcess> process;
    uint16_t port = 0;
};

// Polls up to 100 times at 50 ms intervals, about 5 seconds, until a connection to the port
// succeeds.
bool waitForPort(uint16_t port) {
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const bool up = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (up)
            return true;
        ::usleep(50000);
    }
    return false;
}

// The runtime with its default service, or with `profile` (a service profile), connected.
std::optional<Proxy> startBrimlo(const QString &binDir, const QTemporaryDir &scratch,
                                 const std::optional<nlohmann::json> &profile = std::nullopt) {
    // The port starts at 0 and is filled in from the runtime's own report below.
    Proxy proxy{QStringLiteral("brimlo-runtime"), std::make_unique<QProcess>(), 0};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIMLO_RUNTIME_PROXY_PORTS"), QStringLiteral("0,0"));
    // System proxy capture goes to a settings key file in the scratch folder, not the machine's.
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    // Removing any inherited profile path means only a profile written here is used.
    environment.remove(QStringLiteral("BRIMLO_RUNTIME_PROFILE"));
    if (profile) {
        const QString path = scratch.filePath(QStringLiteral("profile.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::nullopt;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // it holds a node's key
        file.write(QByteArray::fromStdString(profile->dump()));
        file.close();
        environment.insert(QStringLiteral("BRIMLO_RUNTIME_PROFILE"), path);
    }
    proxy.process->setProcessEnvironment(environment);
    // The runtime is driven over its standard input and output, one JSON request per line.
    proxy.process->start(binDir + QStringLiteral("/brimlo-runtime"), {QStringLiteral("--runtime")});
    if (!proxy.process->waitForStarted(10000))
        return std::nullopt;
    nlohmann::json initialize = {{"id", 1}, {"method", "initialize"}};
    initialize["params"] = {{"client_id", "6f1c1f0e-2a4b-4c52-9c35-0d6a7b8e9f10"},
                            {"platform", "linux"},
                            {"app_version", "1.4.0"},
                            {"device_private_seed", "c2VlZA"},
                            {"runtime_cache_directory", scratch.filePath(QStringLiteral("cache")).toStdString()},
                            {"ech_config", nullptr}};
    // initialize (id 1) and connect (id 2) go out together in one write.
    proxy.process->write(QByteArray::fromStdString(initialize.dump())
                         + "\n{\"id\":2,\"method\":\"connect\",\"params\":{}}\n");
    const QRegularExpression ports(QStringLiteral("socks5 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray errors;
    // Polls standard error for up to 200 × 100 ms, about 20 seconds, until the SOCKS5 listen line
    // appears; the match runs over everything read so far, so a line split across reads still
    // matches.
    for (int i = 0; i < 200 && !ports.match(QString::fromLatin1(errors)).hasMatch(); ++i) {
        proxy.process->waitForReadyRead(100);
        errors += proxy.process->readAllStandardError();
    }
    const auto match = ports.match(QString::fromLatin1(errors));
    if (!match.hasMatch())
        return std::nullopt;
    proxy.port = uint16_t(match.captured(1).toUInt());
    // The tunnel is up once connect has answered.
    QByteArray replies;
    // Then up to about 10 seconds for the connect reply; a reply with id 2 that is not a result
    // fails the start.
    for (int i = 0; i < 100 && !replies.contains("\"id\":2"); ++i) {
        proxy.process->waitForReadyRead(100);
        replies += proxy.process->readAllStandardOutput();
    }
    if (!replies.contains("\"id\":2,\"result\""))
        return std::nullopt;
    // A final check that the reported port accepts connections.
    return waitForPort(proxy.port) ? std::optional(std::move(proxy)) : std::nullopt;
}

// A service of one landing host at 127.0.0.1:`port`, reached without an entry node.
nlohmann::json oneHopProfile(uint16_t port, const char *method, const std::string &password) {
    // The host's address, cipher and key must match the node or ss-server started for the same
    // method.
    nlohmann::json host = {{"name", "bench"}, {"slug", "bench-01"},
                           {"online", true},  {"load_percent", 0},
                           {"address", "127.0.0.1:" + std::to_string(port)},
                           {"method", method}, {"key", password}};
    // An empty entry_nodes list makes the landing host the only hop.
    return {{"entry_nodes", nlohmann::json::array()}, {"hosts", nlohmann::json::array({host})}};
}

std::optional<Proxy> startMicrosocks() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("microsocks"));
    if (program.isEmpty())
        return std::nullopt;
    // The port is picked before starting and given on the command line, as microsocks is not asked
    // for the one it takes.
    Proxy proxy{QStringLiteral("microsocks"), std::make_unique<QProcess>(), freePort()};
    proxy.process->start(program, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                   QString::number(proxy.port)});
    return waitForPort(proxy.port) ? std::optional(std::move(proxy)) : std::nullopt;
}

std::optional<Proxy> startDante(const QTemporaryDir &scratch) {
    QString program = QStandardPaths::findExecutable(QStringLiteral("danted"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("danted"), {QStringLiteral("/usr/sbin")});
    if (program.isEmpty())
        return std::nullopt;
    Proxy proxy{QStringLiteral("dante"), std::make_unique<QProcess>(), freePort()};
    const QString config = scratch.filePath(QStringLiteral("danted.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Logs discarded, listening on the chosen loopback port, no client or SOCKS authentication,
    // and any loopback client allowed to any destination.
    file.write(QStringLiteral("logoutput: /dev/null\n"
                              "internal: 127.0.0.1 port = %1\n"
                              "external: 127.0.0.1\n"
                              "socksmethod: none\n"
                              "clientmethod: none\n"
                              "user.privileged: root\n"
                              "user.unprivileged: nobody\n"
                              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                              "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n")
                   .arg(proxy.port)
                   .toLatin1());
    file.close();
    // The pid file goes in the scratch folder.
    proxy.process->start(program, {QStringLiteral("-f"), config, QStringLiteral("-p"),
                                   scratch.filePath(QStringLiteral("danted.pid"))});
    return waitForPort(proxy.port) ? std::optional(std::move(proxy)) : std::nullopt;
}

// Asks the process to end, then kills it if it has not finished within 5 seconds, waiting again so
// it is gone before the next program starts.
void stop(Proxy &proxy) {
    proxy.process->terminate();
    if (!proxy.process->waitForFinished(5000)) {
        proxy.process->kill();
        proxy.process->waitForFinished(5000);
    }
}


struct PathFigures {
    std::optional<double> bulk;    // MB/s
    std::optional<double> shortMs; // 1,000 requests
};

struct TunnelFigures {
    const char *method = "";
    PathFigures shadowsocks; // ss-local -> ss-server
    PathFigures ours;        // brimlo-runtime -> a node of ours
};

// The name a routed connection asks for: our node answers it itself; ss-server resolves it.
constexpr char kRoutedName[] = "bench-target.test";

PathFigures measurePath(const char *path, const char *method, uint16_t proxyPort, uint16_t targetPort,
                        size_t bytes, const std::string &name) {
    // Bulk runs first, then the short requests, through the same proxy with the same requested
    // name; a missing figure prints as 0.
    PathFigures figures{bulk(proxyPort, targetPort, bytes, name), shortRequests(proxyPort, targetPort, name)};
    // Gbit/s is MB/s × 8 / 1000, e.g. 1250 MB/s is 10 Gbit/s.
    std::printf("%-28s %-24s %10.0f %9.2f %14.1f\n", path, method, figures.bulk.value_or(0),
                figures.bulk.value_or(0) * 8 / 1000, figures.shortMs.value_or(0));
    return figures;
}

// This machine's own name when the system resolver gives a loopback address for it: the name
// our runtime routes (it is not "localhost") and ss-server still resolves to the target.
std::string loopbackHostName() {
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        return {};
    // No address for the name, or any non-loopback one, returns an empty name, which skips the
    // runtime to ss-server path.
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    if (addresses.isEmpty())
        return {};
    for (const QHostAddress &address : addresses) {
        if (!address.isLoopback())
            return {};
    }
    return name.toStdString();
}

std::vector<TunnelFigures> measureTunnel(const QString &binDir, const QTemporaryDir &scratch, TargetServer &target,
                                         size_t bytes) {
    std::printf("\ntunnel, one hop, bulk best of %d, then %d short requests:\n", kBulkRuns, kShortRequests);
    std::printf("%-28s %-24s %10s %9s %14s\n", "path", "method", "bulk MB/s", "Gbit/s", "1000 short ms");
    if (!ShadowsocksProcess::available(QStringLiteral("ss-server")))
        std::printf("(shadowsocks-libev is not installed: no ss-local -> ss-server figures)\n");
    // Resolved once and shared by both methods.
    const std::string hostName = loopbackHostName();
    // One I/O thread runs every node server created below, and is stopped only after the last of
    // them.
    brimlo::tunnel::IoThread nodeThread;
    std::vector<TunnelFigures> all;
    for (const char *method : {"chacha20-ietf-poly1305", "aes-256-gcm"}) {
        TunnelFigures figures;
        figures.method = method;
        // A fresh password per method from two random 64-bit values in base 36, shared by
        // ss-server, ss-local and our node.
        const std::string password = QByteArray::number(QRandomGenerator::system()->generate64(), 36).toStdString()
            + QByteArray::number(QRandomGenerator::system()->generate64(), 36).toStdString();
        const QString methodText = QString::fromLatin1(method);
        const QString passwordText = QString::fromStdString(password);

        auto ssServer = ShadowsocksProcess::server(methodText, passwordText);
        std::unique_ptr<ShadowsocksProcess> ssLocal;
        if (ssServer)
            ssLocal = ShadowsocksProcess::local(methodText, passwordText, ssServer->port());
        if (ssLocal)
            figures.shadowsocks = measurePath("ss-local -> ss-server", method, ssLocal->port(), target.port(), bytes, {});

        brimlo::tunnel::NodeServerOptions options;
        options.fixedNames[kRoutedName] = "127.0.0.1";
        const brimlo::tunnel::NodeCredentials credentials{*brimlo::tunnel::cipherMethodFromName(method),
                                                          brimlo::tunnel::masterKeyFromPassword(password)};
        // Port 0 lets the node take a free port, which the profile then names.
        auto node = brimlo::tunnel::NodeServer::create(nodeThread.executor(), credentials, 0, options);
        node->start();
        if (auto runtime = startBrimlo(binDir, scratch, oneHopProfile(node->port(), method, password))) {
            figures.ours = measurePath("brimlo-runtime -> our node", method, runtime->port, target.port(), bytes,
                                       kRoutedName);
            // The runtime's side of routed connections that carried a request and wait (the node is not counted).
            if (const auto memory = idleMemory(runtime->process->processId(), runtime->port, target, kRoutedName))
                std::printf("%-28s %-24s idle RSS KiB %ld -> %ld for %d connections\n", "brimlo-runtime -> our node",
                            method, memory->first, memory->second, kIdleConnections);
            stop(*runtime);
        } else {
            std::printf("%-28s %-24s (the runtime did not connect)\n", "brimlo-runtime -> our node", method);
        }
        // The node is stopped before the ss-server path and the next method.
        node->stop();

        if (ssServer && !hostName.empty()) {
            // These figures are printed only, not kept in the returned list.
            if (auto runtime = startBrimlo(binDir, scratch, oneHopProfile(ssServer->port(), method, password))) {
                // ss-server resolves that name for every request, which its short-request figure includes.
                measurePath("brimlo-runtime -> ss-server", method, runtime->port, target.port(), bytes, hostName);
                stop(*runtime);
            }
        }
        all.push_back(figures);
    }

    // The plan's speed limit on the same path: the measured rate against the one configured.
    constexpr std::int64_t kLimitBitsPerSecond = 80'000'000;
    // 80,000,000 bit/s is 10 MB/s, so the 50 MB download takes about 5 seconds if the limit holds.
    constexpr size_t kLimitedBytes = 50'000'000;
    const std::string password = "limit " + QByteArray::number(QRandomGenerator::system()->generate64(), 36).toStdString();
    brimlo::tunnel::NodeServerOptions options;
    options.fixedNames[kRoutedName] = "127.0.0.1";
    auto node = brimlo::tunnel::NodeServer::create(
        nodeThread.executor(), {brimlo::tunnel::CipherMethod::chacha20IetfPoly1305, brimlo::tunnel::masterKeyFromPassword(password)},
        0, options);
    node->start();
    nlohmann::json profile = oneHopProfile(node->port(), "chacha20-ietf-poly1305", password);
    // speed_bps in the profile's traffic block sets the limit under test.
    profile["traffic"] = {{"threshold_bytes", 0}, {"speed_bps", kLimitBitsPerSecond}};
    if (auto runtime = startBrimlo(binDir, scratch, profile)) {
        // A single run, since one download at the limit already takes seconds.
        const auto rate = bulk(runtime->port, target.port(), kLimitedBytes, kRoutedName, 1);
        const double limit = double(kLimitBitsPerSecond) / 8 / 1e6;
        std::printf("%-28s %-24s %10.2f  (limit %.2f MB/s: %.3f x)\n", "limited to 80 Mbit/s", "chacha20-ietf-poly1305",
                    rate.value_or(0), limit, rate.value_or(0) / limit);
        stop(*runtime);
    }
    node->stop();
    nodeThread.stop();
    return all;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    // Line-buffered output so each result line appears as soon as it is printed, even through a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft descriptor limit is raised to the hard one: 1,000 idle connections hold 2,000
    // descriptors in this process alone, a client end and the target's end each.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 256;
    const bool runtimeOnly = argc > 2 && std::strcmp(argv[2], "--runtime-only") == 0;
    // Decimal: the default 256 gives 256,000,000 bytes per bulk run.
    const size_t bytes = megabytes * 1000 * 1000;
    // The runtime is looked up next to this program.
    const QString binDir = QCoreApplication::applicationDirPath();
    TargetServer target;
    QTemporaryDir scratch;

    std::printf("bench_relay: %zu MB per bulk run (best of %d), %d short requests, %d idle connections\n\n",
                megabytes, kBulkRuns, kShortRequests, kIdleConnections);
    // CPU s/GB: what the proxy's own process spent per gigabyte of the bulk runs (dante relays in
    // child processes, which this does not count).
    std::printf("%-16s %12s %10s %10s %14s %16s\n", "path", "bulk MB/s", "x direct", "CPU s/GB", "1000 short ms",
                "idle RSS KiB");

    // The direct figures are the baseline each proxy's bulk rate is divided by.
    const auto direct = bulk(0, target.port(), bytes);
    const auto directShort = shortRequests(0, target.port());
    std::printf("%-16s %12.0f %10s %10s %14.1f %16s\n", "direct loopback", direct.value_or(0), "1.00", "-",
                directShort.value_or(0), "-");

    std::optional<double> brimloBulk;
    std::optional<double> brimloShort;
    std::optional<double> danteBulk;
    std::optional<double> danteShort;
    std::vector<std::optional<Proxy>> proxies;
    // The runtime with its default service; the order of proxies must match names below.
    proxies.push_back(startBrimlo(binDir, scratch));
    if (!runtimeOnly) {
        proxies.push_back(startMicrosocks());
        proxies.push_back(startDante(scratch));
    }
    const char *names[] = {"brimlo-runtime", "microsocks", "dante"};
    for (std::size_t index = 0; index < proxies.size(); ++index) {
        auto &proxy = proxies[index];
        if (!proxy) {
            std::printf("%-16s %12s\n", names[index], "(not available, skipped)");
            continue;
        }
        const double cpuBefore = cpuSeconds(proxy->process->processId());
        const auto rate = bulk(proxy->port, target.port(), bytes);
        // Only the CPU of the bulk runs: e.g. 1.5 s over 3 runs of 256 MB (0.768 GB) gives about
        // 1.95 s/GB.
        const double cpuPerGigabyte =
            (cpuSeconds(proxy->process->processId()) - cpuBefore) / (double(bytes) * kBulkRuns / 1e9);
        const auto shortMs = shortRequests(proxy->port, target.port());
        const auto memory = idleMemory(proxy->process->processId(), proxy->port, target);
        char idle[64] = "(failed)";
        if (memory)
            std::snprintf(idle, sizeof(idle), "%ld -> %ld", memory->first, memory->second);
        std::printf("%-16s %12.0f %10.2f %10.2f %14.1f %16s\n", names[index], rate.value_or(0),
                    rate && direct ? *rate / *direct : 0.0, cpuPerGigabyte, shortMs.value_or(0), idle);
        // Indexes 0 and 2 are the runtime and dante, whose figures feed the summary; microsocks is
        // only listed.
        if (index == 0) {
            brimloBulk = rate;
            brimloShort = shortMs;
        } else if (index == 2) {
            danteBulk = rate;
            danteShort = shortMs;
        }
        // Each proxy is stopped before the next one is measured.
        stop(*proxy);
    }

    // --runtime-only skips the tunnel section entirely.
    const std::vector<TunnelFigures> tunnel =
        runtimeOnly ? std::vector<TunnelFigures>{} : measureTunnel(binDir, scratch, target, bytes);

    std::printf("\n");
    if (brimloBulk && direct)
        std::printf("bulk: brimlo %.2f x direct loopback (goal >= 0.90)\n", *brimloBulk / *direct);
    if (brimloShort && danteShort)
        std::printf("short requests: brimlo %.2f x dante's time (goal <= 1.00)\n", *brimloShort / *danteShort);
    if (danteBulk && direct)
        std::printf("bulk: dante %.2f x direct loopback\n", *danteBulk / *direct);
    // One line per cipher, holding only the ratios whose two figures both exist.
    for (const TunnelFigures &figures : tunnel) {
        if (figures.ours.bulk && figures.shadowsocks.bulk)
            std::printf("tunnel %s: bulk %.2f x ss-local -> ss-server (goal >= 1.20)", figures.method,
                        *figures.ours.bulk / *figures.shadowsocks.bulk);
        if (figures.ours.shortMs && figures.shadowsocks.shortMs)
            std::printf(", 1000 requests %.2f x its time", *figures.ours.shortMs / *figures.shadowsocks.shortMs);
        if (figures.ours.bulk && direct)
            std::printf(", bulk %.2f x direct loopback", *figures.ours.bulk / *direct);
        std::printf("\n");
    }
    return 0;
}
