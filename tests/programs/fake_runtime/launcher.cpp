/*
 * Plays the launcher: once any silent connections are all open, the scripted connection attempts
 * are made one at a time to the client's loopback port. Each attempt sends its kind's bytes on
 * connect and waits for an acknowledgement; only a "token" attempt that reads exactly "OK\n" hands
 * its socket to a RequestServer, with any bytes after the acknowledgement as the server's first
 * input. A dropped attempt is logged and the next one starts from the event loop; with none left,
 * the process either calls exitNow with after_attempts_exit or stays idle.
 */
#include "launcher.h"

#include "event_log.h"
#include "request_server.h"
#include "stdio_channel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fake {

namespace {

// The client's acceptance reply; all three bytes are compared exactly, newline included.
const QByteArray acknowledgement = QByteArrayLiteral("OK\n");

class ControlAttempts : public QObject {
public:
    ControlAttempts(const FakeScript &script, QByteArray token, quint16 port)
        : m_script(script), m_token(std::move(token)), m_port(port) {
        const Json &launcher = script.launcher();
        if (launcher.contains("attempts"))
            for (const Json &attempt : launcher["attempts"])
                m_attempts.append(attempt);
    }

    void next() {
        if (m_attempts.isEmpty()) {
            const Json &launcher = m_script.launcher();
            // Without after_attempts_exit nothing more happens and the process keeps running in
            // its event loop.
            if (launcher.contains("after_attempts_exit"))
                exitNow(launcher["after_attempts_exit"].get<int>());
            return;
        }
        const Json &attempt = m_attempts.first();
        const QString gate = attempt.is_object() ? QString::fromStdString(attempt.value("wait_for_file", std::string()))
                                                 : QString();
        // The gate file is polled every 20 ms; the attempt stays first in the list until the file
        // exists.
        if (!gate.isEmpty() && !QFileInfo::exists(gate)) {
            QTimer::singleShot(20, this, [this] { next(); });
            return;
        }
        m_kind = QString::fromStdString(attempt.is_object() ? attempt.value("kind", std::string()) : attempt.get<std::string>());
        m_attempts.removeFirst();
        // Per-attempt state is reset so bytes or an acknowledgement from the previous socket
        // cannot carry into this one.
        m_acknowledged = false;
        m_received.clear();
        m_socket = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = m_socket.get();
        connect(socket, &QTcpSocket::connected, this, [this] { onConnected(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { onClosed(); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A remote close is left to the disconnected signal; other errors, such as a refused
            // connection, end the attempt here.
            if (error != QAbstractSocket::RemoteHostClosedError)
                onClosed();
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

private:
    void onConnected() {
        logEvent(QStringLiteral("connect ") + m_kind);
        if (m_kind == QLatin1String("token")) {
            m_socket->write(m_token + '\n');
        } else if (m_kind == QLatin1String("wrong_token")) {
            QByteArray wrong = m_token;
            // Flips only the first byte so the length still matches: a token starting with A gets
            // B, any other first byte becomes A.
            wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
            m_socket->write(wrong + '\n');
        } else if (m_kind == QLatin1String("extra_bytes")) {
            m_socket->write(m_token + "\n{\"id\":1,\"result\":null}\n");
        } else if (m_kind == QLatin1String("hang_up")) {
            m_socket->disconnectFromHost();
        }
        // Kinds with no branch above, such as silent, connect and send nothing.
        m_socket->flush();
    }

    void onReadyRead() {
        QByteArray bytes = m_socket->readAll();
        if (m_acknowledged) {
            m_server->pushBytes(bytes);
            return;
        }
        m_received += bytes;
        // Bytes gather until at least three have arrived; e.g. "O" then "K\n{...}" is judged only
        // after the second read.
        if (m_received.size() < acknowledgement.size())
            return;
        const QByteArray ack = m_received.left(acknowledgement.size());
        // Percent-encoding keeps the newline and any control bytes on one log line, e.g. OK\n is
        // logged as OK%0A.
        logEvent(QStringLiteral("ack ") + QString::fromLatin1(ack.toPercentEncoding()));
        // Any kind other than token is cut off here even if the client answered OK, so the
        // acknowledgement is logged but never used.
        if (ack != acknowledgement || m_kind != QLatin1String("token")) {
            m_socket->abort();
            onClosed();
            return;
        }
        m_acknowledged = true;
        // Whatever followed the acknowledgement in the same read is passed on so no early request
        // is lost.
        serve(m_received.mid(acknowledgement.size()));
    }

    void serve(const QByteArray &early) {
        QTcpSocket *socket = m_socket.get();
        m_server = std::make_unique<RequestServer>(
            m_script, RequestServer::Channel{[socket](const QByteArray &bytes) {
                                                 socket->write(bytes);
                                                 socket->flush();
                                             },
                                             [socket](int code) {
                                                 // Pending output is drained, waiting up to 2000 ms
                                                 // each time, before exitNow, so the final reply
                                                 // reaches the client.
                                                 while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(2000)) {
                                                 }
                                                 exitNow(code);
                                             }});
        if (!early.isEmpty())
            m_server->pushBytes(early);
    }

    void onClosed() {
        // abort() and the errorOccurred and disconnected signals can each reach here for one
        // socket; the flag makes only the first call count.
        if (m_closedHandled)
            return;
        m_closedHandled = true;
        if (m_acknowledged) {
            // The service ends with its connection, and the launcher with the service.
            m_server->inputClosed();
            return;
        }
        logEvent(QStringLiteral("dropped"));
        // The socket is released and deleted later from the event loop rather than inside the
        // signal it is emitting, and the flag is cleared so the next attempt's close is handled.
        QMetaObject::invokeMethod(this, [this] {
            m_closedHandled = false;
            m_socket.release()->deleteLater();
            next();
        }, Qt::QueuedConnection);
    }

    const FakeScript &m_script;
    QByteArray m_token;
    quint16 m_port;
    QList<Json> m_attempts;
    QString m_kind;
    QByteArray m_received;
    bool m_acknowledged = false;
    bool m_closedHandled = false;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<RequestServer> m_server;
};

// Connections that say nothing and stay open, all made before the first attempt.
class SilentCrowd : public QObject {
public:
    SilentCrowd(int size, quint16 port, std::function<void()> then)
        : m_size(size), m_port(port), m_then(std::move(then)) {}

    void gather() {
        // With zero silent connections the attempts start at once.
        if (m_size == 0) {
            m_then();
            return;
        }
        for (int index = 0; index < m_size; ++index) {
            auto socket = std::make_unique<QTcpSocket>();
            connect(socket.get(), &QTcpSocket::connected, this, [this] {
                logEvent(QStringLiteral("connect silent"));
                // The callback runs once, when the last of the n connections is up; the sockets
                // stay open because m_sockets owns them.
                if (++m_connected == m_size)
                    m_then();
            });
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            m_sockets.push_back(std::move(socket));
        }
    }

private:
    int m_size;
    quint16 m_port;
    std::function<void()> m_then;
    int m_connected = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

} // namespace

int runLauncher(const FakeScript &script, const QStringList &arguments) {
    const Json &launcher = script.launcher();
    // A scripted exit takes effect before the arguments or the token are checked, e.g. 1223 for
    // declined consent.
    if (launcher.contains("exit"))
        exitNow(launcher["exit"].get<int>());
    // Expected form is "-", port, client pid, "1"; only the count, the dash and the port are used.
    if (arguments.size() != 4 || arguments[0] != QLatin1String("-")) {
        logEvent(QStringLiteral("bad launcher arguments"));
        exitNow(64);
    }
    std::string token;
    if (!std::getline(std::cin, token)) {
        logEvent(QStringLiteral("no token on standard input"));
        exitNow(64);
    }
    const quint16 port = quint16(arguments[1].toUInt());
    ControlAttempts attempts(script, QByteArray::fromStdString(token), port);
    // Both objects live on this stack frame for the whole event loop; the crowd starts the first
    // attempt once all silent connections are up.
    SilentCrowd crowd(launcher.value("silent_first", 0), port, [&attempts] { attempts.next(); });
    crowd.gather();
    return QCoreApplication::exec();
}

} // namespace fake
