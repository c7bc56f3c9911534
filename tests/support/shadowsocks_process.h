#pragma once
// Starts Debian's shadowsocks-libev programs (ss-server, ss-local) on loopback ports the
// system picks, and stops them with the test (or benchmark). available() tells whether they are installed.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QDeadlineTimer>
#include <QUdpSocket>

#include <cstdint>
#include <memory>
#include <optional>

namespace brimlo::testing {

class ShadowsocksProcess {
public:
    static QString programPath(const QString &program) { return QStandardPaths::findExecutable(program); }
    static bool available(const QString &program) { return !programPath(program).isEmpty(); }

    // ss-server on 127.0.0.1 (TCP and UDP).
    static std::unique_ptr<ShadowsocksProcess> server(const QString &method, const QString &password) {
        return start(QStringLiteral("ss-server"), {QStringLiteral("-u")}, method, password);
    }
    // ss-server given its master key itself (URL-safe Base64) instead of a password.
    static std::unique_ptr<ShadowsocksProcess> serverWithKey(const QString &method, const QString &base64UrlKey) {
        return start(QStringLiteral("ss-server"), {QStringLiteral("-u")}, method, base64UrlKey, QStringLiteral("--key"));
    }
    // ss-local on 127.0.0.1, a SOCKS5 proxy that speaks to the node at `nodePort`.
    static std::unique_ptr<ShadowsocksProcess> local(const QString &method, const QString &password,
                                                     std::uint16_t nodePort) {
        const QStringList extra{QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                QString::number(nodePort)};
        return start(QStringLiteral("ss-local"), extra, method, password);
    }

    ~ShadowsocksProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    std::uint16_t port() const { return m_port; }

private:
    // A port free for both TCP and UDP at this moment; the program binds it right after.
    static std::optional<std::uint16_t> freePort() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            QTcpServer tcp;
            if (!tcp.listen(QHostAddress::LocalHost, 0))
                continue;
            QUdpSocket udp;
            if (udp.bind(QHostAddress::LocalHost, tcp.serverPort()))
                return tcp.serverPort();
        }
        return std::nullopt;
    }

    static bool accepts(std::uint16_t port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
    }

    static std::unique_ptr<ShadowsocksProcess> start(const QString &program, const QStringList &extra,
                                                     const QString &method, const QString &secret,
                                                     const QString &secretFlag = QStringLiteral("-k")) {
        const QString path = programPath(program);
        if (path.isEmpty())
            return nullptr;
        // A port taken in between makes the program exit; try another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto port = freePort();
            if (!port)
                return nullptr;
            auto process = std::unique_ptr<ShadowsocksProcess>(new ShadowsocksProcess);
            process->m_port = *port;
            const QString listenFlag = program == QStringLiteral("ss-server") ? QStringLiteral("-p")
                                                                               : QStringLiteral("-l");
            const QString hostFlag = program == QStringLiteral("ss-server") ? QStringLiteral("-s")
                                                                             : QStringLiteral("-b");
            QStringList arguments{hostFlag, QStringLiteral("127.0.0.1"), listenFlag, QString::number(*port),
                                  secretFlag, secret, QStringLiteral("-m"), method};
            arguments += extra;
            process->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->m_process.setStandardOutputFile(QProcess::nullDevice());
            process->m_process.start(path, arguments);
            if (!process->m_process.waitForStarted(5000))
                return nullptr;
            const QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                if (accepts(*port))
                    return process;
                if (process->m_process.waitForFinished(50))
                    break; // it exited, most likely because the port was taken meanwhile
            }
        }
        return nullptr;
    }

    QProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace brimlo::testing
