// Relay benchmark: bulk throughput, 1,000 short requests and the memory of 1,000 idle
// connections through brimlo-runtime's SOCKS5 proxy (a direct, loopback target), beside a direct
// loopback connection, microsocks and dante when they are installed. Everything on 127.0.0.1
// with ports the system chooses.
//
//   bench_relay [megabytes per bulk run, default 256]

#include <QCoreApplication>
#include <QDir>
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

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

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
    ~TargetServer() {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        closeIdle();
    }
    uint16_t port() const { return m_port; }
    void closeIdle() {
        for (int fd : m_idle)
            ::close(fd);
        m_idle.clear();
    }

private:
    void serve() {
        static const std::vector<char> block(1 << 20, 'b');
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string command;
            char c;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
                command += c;
            if (command.rfind("BULK ", 0) == 0) {
                size_t left = std::stoull(command.substr(5));
                while (left > 0) {
                    const size_t part = std::min(left, block.size());
                    if (!sendAll(fd, block.data(), part))
                        break;
                    left -= part;
                }
                ::close(fd);
            } else if (command == "SHORT") {
                const char reply[128] = {};
                sendAll(fd, reply, sizeof(reply));
                ::close(fd);
            } else {
                m_idle.push_back(fd);
            }
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<int> m_idle;
};

// Connects to the target directly (proxyPort 0) or through a SOCKS5 proxy; -1 on failure.
int openConnection(uint16_t proxyPort, uint16_t targetPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0}; // a proxy that stalls fails its figure instead of hanging the bench
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const sockaddr_in address = loopback(proxyPort ? proxyPort : targetPort);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    if (proxyPort) {
        const unsigned char greeting[] = {5, 1, 0};
        const unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1, uint8_t(targetPort >> 8), uint8_t(targetPort)};
        char reply[12];
        // One step at a time: some proxies read the greeting alone and drop what follows it.
        if (!sendAll(fd, reinterpret_cast<const char *>(greeting), sizeof(greeting)) || !readExactly(fd, reply, 2)
            || !sendAll(fd, reinterpret_cast<const char *>(request), sizeof(request)) || !readExactly(fd, reply + 2, 10)
            || reply[3] != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Megabytes per second of one download of `bytes`, the best of a few runs; none on failure.
std::optional<double> bulk(uint16_t proxyPort, uint16_t targetPort, size_t bytes) {
    std::optional<double> best;
    std::vector<char> buffer(1 << 20);
    for (int run = 0; run < kBulkRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const int fd = openConnection(proxyPort, targetPort);
        if (fd < 0)
            return std::nullopt;
        const std::string command = "BULK " + std::to_string(bytes) + "\n";
        sendAll(fd, command.data(), command.size());
        size_t received = 0;
        ssize_t n;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            received += size_t(n);
        ::close(fd);
        if (received != bytes)
            return std::nullopt;
        const double rate = double(bytes) / 1e6 / (double(timer.nsecsElapsed()) / 1e9);
        best = std::max(best.value_or(0), rate);
    }
    return best;
}

// Milliseconds for kShortRequests sequential connect-request-reply-close rounds.
std::optional<double> shortRequests(uint16_t proxyPort, uint16_t targetPort) {
    QElapsedTimer timer;
    timer.start();
    char reply[128];
    for (int i = 0; i < kShortRequests; ++i) {
        const int fd = openConnection(proxyPort, targetPort);
        if (fd < 0)
            return std::nullopt;
        const bool ok = sendAll(fd, "SHORT\n", 6) && readExactly(fd, reply, sizeof(reply));
        ::close(fd);
        if (!ok)
            return std::nullopt;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

long rssKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLong();
}

// RSS before and with kIdleConnections open through the proxy.
std::optional<std::pair<long, long>> idleMemory(qint64 pid, uint16_t proxyPort, TargetServer &target) {
    const long before = rssKiB(pid);
    std::vector<int> open;
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = openConnection(proxyPort, target.port());
        if (fd < 0 || !sendAll(fd, "IDLE\n", 5))
            break;
        open.push_back(fd);
    }
    ::usleep(300000); // let the proxy settle
    const long with = rssKiB(pid);
    const bool all = int(open.size()) == kIdleConnections;
    for (int fd : open)
        ::close(fd);
    target.closeIdle();
    ::usleep(300000);
    if (!all)
        return std::nullopt;
    return std::pair(before, with);
}

struct Proxy {
    QString name;
    std::unique_ptr<QProcess> process;
    uint16_t port = 0;
};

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

std::optional<Proxy> startBrimlo(const QString &binDir) {
    Proxy proxy{QStringLiteral("brimlo-runtime"), std::make_unique<QProcess>(), 0};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIMLO_RUNTIME_PROXY_PORTS"), QStringLiteral("0,0"));
    // System proxy capture goes to settings held in memory only.
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.remove(QStringLiteral("BRIMLO_RUNTIME_PROFILE"));
    proxy.process->setProcessEnvironment(environment);
    proxy.process->start(binDir + QStringLiteral("/brimlo-runtime"), {QStringLiteral("--runtime")});
    if (!proxy.process->waitForStarted(10000))
        return std::nullopt;
    proxy.process->write(
        R"({"id":1,"method":"initialize","params":{"client_id":"6f1c1f0e-2a4b-4c52-9c35-0d6a7b8e9f10","platform":"linux","app_version":"1.4.0","device_private_seed":"c2VlZA","runtime_cache_directory":"/tmp/brimlo-bench-relay-cache","ech_config":null}})"
        "\n{\"id\":2,\"method\":\"connect\",\"params\":{}}\n");
    const QRegularExpression ports(QStringLiteral("socks5 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray errors;
    for (int i = 0; i < 200 && !ports.match(QString::fromLatin1(errors)).hasMatch(); ++i) {
        proxy.process->waitForReadyRead(100);
        errors += proxy.process->readAllStandardError();
    }
    const auto match = ports.match(QString::fromLatin1(errors));
    if (!match.hasMatch())
        return std::nullopt;
    proxy.port = uint16_t(match.captured(1).toUInt());
    return waitForPort(proxy.port) ? std::optional(std::move(proxy)) : std::nullopt;
}

std::optional<Proxy> startMicrosocks() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("microsocks"));
    if (program.isEmpty())
        return std::nullopt;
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
    proxy.process->start(program, {QStringLiteral("-f"), config, QStringLiteral("-p"),
                                   scratch.filePath(QStringLiteral("danted.pid"))});
    return waitForPort(proxy.port) ? std::optional(std::move(proxy)) : std::nullopt;
}

void stop(Proxy &proxy) {
    proxy.process->terminate();
    if (!proxy.process->waitForFinished(5000)) {
        proxy.process->kill();
        proxy.process->waitForFinished(5000);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 256;
    const size_t bytes = megabytes * 1000 * 1000;
    const QString binDir = QCoreApplication::applicationDirPath();
    TargetServer target;
    QTemporaryDir scratch;

    std::printf("bench_relay: %zu MB per bulk run (best of %d), %d short requests, %d idle connections\n\n",
                megabytes, kBulkRuns, kShortRequests, kIdleConnections);
    std::printf("%-16s %12s %10s %14s %16s\n", "path", "bulk MB/s", "x direct", "1000 short ms", "idle RSS KiB");

    const auto direct = bulk(0, target.port(), bytes);
    const auto directShort = shortRequests(0, target.port());
    std::printf("%-16s %12.0f %10s %14.1f %16s\n", "direct loopback", direct.value_or(0), "1.00",
                directShort.value_or(0), "-");

    std::optional<double> brimloBulk;
    std::optional<double> brimloShort;
    std::optional<double> danteBulk;
    std::optional<double> danteShort;
    std::vector<std::optional<Proxy>> proxies;
    proxies.push_back(startBrimlo(binDir));
    proxies.push_back(startMicrosocks());
    proxies.push_back(startDante(scratch));
    const char *names[] = {"brimlo-runtime", "microsocks", "dante"};
    for (std::size_t index = 0; index < proxies.size(); ++index) {
        auto &proxy = proxies[index];
        if (!proxy) {
            std::printf("%-16s %12s\n", names[index], "(not available, skipped)");
            continue;
        }
        const auto rate = bulk(proxy->port, target.port(), bytes);
        const auto shortMs = shortRequests(proxy->port, target.port());
        const auto memory = idleMemory(proxy->process->processId(), proxy->port, target);
        char idle[64] = "(failed)";
        if (memory)
            std::snprintf(idle, sizeof(idle), "%ld -> %ld", memory->first, memory->second);
        std::printf("%-16s %12.0f %10.2f %14.1f %16s\n", names[index], rate.value_or(0),
                    rate && direct ? *rate / *direct : 0.0, shortMs.value_or(0), idle);
        if (index == 0) {
            brimloBulk = rate;
            brimloShort = shortMs;
        } else if (index == 2) {
            danteBulk = rate;
            danteShort = shortMs;
        }
        stop(*proxy);
    }

    std::printf("\n");
    if (brimloBulk && direct)
        std::printf("bulk: brimlo %.2f x direct loopback (goal >= 0.90)\n", *brimloBulk / *direct);
    if (brimloShort && danteShort)
        std::printf("short requests: brimlo %.2f x dante's time (goal <= 1.00)\n", *brimloShort / *danteShort);
    if (danteBulk && direct)
        std::printf("bulk: dante %.2f x direct loopback\n", *danteBulk / *direct);
    return 0;
}
