// bench_ui_footprint [RUNS] [CPU_SECONDS]
// Beside an empty Qt Quick window of the same size with one CJK label: the client's time from
// process start to its first frame and its resident memory once the home page is shown (median
// of RUNS, default 3); then the client's CPU use over CPU_SECONDS (default 60) on the home page
// disconnected, visible and connected (idle, then with 1 MB/s through its SOCKS5 proxy), and
// hidden and connected. Uses the display of the environment (run it under Xvfb for software
// rendering) and a scratch home and desktop.

#include "process_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <vector>

using namespace brimlo::bench;

namespace {

struct Launch {
    double firstFrameMs = -1;
    long homeRssKiB = -1;
};

QString program(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name); }

// Reads lines until one starts with prefix; the rest of that line, or nothing after the timeout.
std::optional<QString> waitFor(QProcess &process, const QString &prefix, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        if (process.state() == QProcess::NotRunning)
            return std::nullopt;
        process.waitForReadyRead(200);
    }
    return std::nullopt;
}

QProcessEnvironment scratchEnvironment(const QTemporaryDir &home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // Connecting in system-proxy mode sets the desktop's proxy: a GNOME desktop whose settings
    // live in a scratch key file, so the bench touches nobody's real settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    return environment;
}

Launch launchOnce(const QString &path, const QString &rssAfter) {
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(scratchEnvironment(home));
    process.start(path, {});
    Launch launch;
    launch.firstFrameMs = waitFor(process, QStringLiteral("first-frame-ms")).value_or(QStringLiteral("-1")).toDouble();
    if (!rssAfter.isEmpty())
        waitFor(process, rssAfter);
    launch.homeRssKiB = waitFor(process, QStringLiteral("rss-kib")).value_or(QStringLiteral("-1")).toLong();
    process.write("quit\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(15000))
        process.kill();
    return launch;
}

// A local HTTP source of endless bytes at about bytesPerSecond, fetched by curl through the
// client's SOCKS5 proxy, so the runtime carries traffic and the home page's figures move.
class TrafficSource : public QObject {
public:
    explicit TrafficSource(qint64 bytesPerSecond) : m_chunk(int(bytesPerSecond / 50), 'x') {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
                auto *pace = new QTimer(socket);
                QObject::connect(pace, &QTimer::timeout, socket, [this, socket] {
                    if (socket->bytesToWrite() < 4 * m_chunk.size())
                        socket->write(m_chunk);
                });
                pace->start(20);
            }
        });
    }
    // Starts curl for seconds; it ends by itself.
    void fetchFor(QProcess &curl, int seconds) const {
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                             QStringLiteral("--max-time"), QString::number(seconds),
                                             QStringLiteral("-x"), QStringLiteral("socks5h://127.0.0.1:8501"),
                                             QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())});
    }

private:
    QTcpServer m_server;
    QByteArray m_chunk;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// CPU time of pid and of its children (the runtime) over seconds, as % of one core.
std::pair<double, double> cpuOver(int pid, int seconds) {
    auto total = [](const QList<int> &pids) {
        double sum = 0;
        for (int p : pids)
            sum += std::max(0.0, cpuMilliseconds(p));
        return sum;
    };
    const QList<int> children = childProcesses(pid);
    const double clientBefore = cpuMilliseconds(pid), childrenBefore = total(children);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    const double wall = double(timer.elapsed());
    return {100.0 * (cpuMilliseconds(pid) - clientBefore) / wall, 100.0 * (total(children) - childrenBefore) / wall};
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 60;

    std::vector<double> emptyFrame, emptyRss, clientFrame, clientRss;
    for (int run = 0; run < runs; ++run) {
        const Launch empty = launchOnce(program("bench_empty_window"), QString());
        const Launch client = launchOnce(program("bench_client_window"), QStringLiteral("home"));
        emptyFrame.push_back(empty.firstFrameMs);
        emptyRss.push_back(double(empty.homeRssKiB));
        clientFrame.push_back(client.firstFrameMs);
        clientRss.push_back(double(client.homeRssKiB));
    }
    std::printf("median of %d runs          empty window    client\n", runs);
    std::printf("process start -> 1st frame %9.1f ms %9.1f ms\n", median(emptyFrame), median(clientFrame));
    std::printf("resident memory            %9.1f MiB%9.1f MiB (client: home page shown)\n",
                median(emptyRss) / 1024, median(clientRss) / 1024);
    std::fflush(stdout);

    QTemporaryDir home;
    QProcess client;
    client.setProcessEnvironment(scratchEnvironment(home));
    client.start(program("bench_client_window"), {});
    if (!waitFor(client, QStringLiteral("home"))) {
        std::printf("the client did not reach the home page\n");
        return 1;
    }
    const int pid = int(client.processId());
    auto report = [](const char *what, std::pair<double, double> cpu) {
        std::printf("CPU over %-38s client %5.2f %%  runtime %5.2f %%\n", what, cpu.first, cpu.second);
        std::fflush(stdout);
    };
    QCoreApplication::processEvents();
    report("home, disconnected, visible:", cpuOver(pid, seconds));
    client.write("connect\n");
    if (!waitFor(client, QStringLiteral("connected"))) {
        std::printf("the client did not connect\n");
        return 1;
    }
    report("home, connected, visible:", cpuOver(pid, seconds));
    {
        TrafficSource source(1'000'000);
        QProcess curl;
        source.fetchFor(curl, seconds + 5);
        QElapsedTimer warmUp;
        warmUp.start();
        while (warmUp.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        report("home, connected, visible, 1 MB/s:", cpuOver(pid, seconds));
        curl.kill();
        curl.waitForFinished(3000);
    }
    client.write("hide\n");
    report("connected, window hidden:", cpuOver(pid, seconds));
    client.write("quit\n");
    client.closeWriteChannel();
    if (!client.waitForFinished(15000))
        client.kill();
    return 0;
}
