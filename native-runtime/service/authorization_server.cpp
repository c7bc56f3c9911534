#include "service/authorization_server.h"

#include "service/authorization_page.h"
#include "service/ech_config.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace brimlo::runtime_service {

namespace {
constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;
constexpr int kIdleTimeoutMs = 10000;
const QString kPathPrefix = QStringLiteral("/authorize/");
const QString kConfirmSuffix = QStringLiteral("/confirm");

QString newCode() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return toBase64Url(bytes);
}
} // namespace

AuthorizationServer::AuthorizationServer(QObject *parent) : QObject(parent) {}

bool AuthorizationServer::ensureListening() {
    if (m_server)
        return true;
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QTcpServer::newConnection, this, &AuthorizationServer::accept);
    return true;
}

std::optional<QString> AuthorizationServer::currentLink() {
    if (m_code.isEmpty())
        return issueNewLink();
    if (!ensureListening())
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1%2%3").arg(m_server->serverPort()).arg(kPathPrefix, m_code);
}

std::optional<QString> AuthorizationServer::issueNewLink() {
    if (!ensureListening())
        return std::nullopt;
    m_code = newCode();
    return currentLink();
}

void AuthorizationServer::accept() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
        idle->start(kIdleTimeoutMs);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
    }
}

void AuthorizationServer::handle(QTcpSocket *socket) {
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHeadBytes)
            respond(socket, 431, "Request Header Fields Too Large", authorization_page::notFound());
        else
            socket->setProperty("head", head);
        return;
    }
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        respond(socket, 400, "Bad Request", authorization_page::notFound());
        return;
    }
    const QByteArray method = requestLine.at(0);
    QString path = QString::fromLatin1(requestLine.at(1));
    path = path.left(path.indexOf(QLatin1Char('?')) >= 0 ? path.indexOf(QLatin1Char('?')) : path.size());

    if (!path.startsWith(kPathPrefix)) {
        respond(socket, 404, "Not Found", authorization_page::notFound());
        return;
    }
    QString code = path.mid(kPathPrefix.size());
    const bool confirm = code.endsWith(kConfirmSuffix);
    if (confirm)
        code.chop(kConfirmSuffix.size());
    if (code.isEmpty() || code.contains(QLatin1Char('/'))) {
        respond(socket, 404, "Not Found", authorization_page::notFound());
        return;
    }
    if (code != m_code) {
        respond(socket, 410, "Gone", authorization_page::linkExpired());
        return;
    }
    if (!confirm) {
        if (method != "GET") {
            respond(socket, 405, "Method Not Allowed", authorization_page::notFound());
            return;
        }
        respond(socket, 200, "OK",
                m_authorized ? authorization_page::authorized()
                             : authorization_page::confirmationForm(kPathPrefix + m_code + kConfirmSuffix, m_clientId));
        return;
    }
    // Only a form submission authorizes: a prefetching browser must not confirm by looking.
    if (method != "POST") {
        respond(socket, 405, "Method Not Allowed", authorization_page::notFound());
        return;
    }
    const bool first = !m_authorized;
    m_authorized = true;
    respond(socket, 200, "OK", authorization_page::authorized());
    if (first)
        Q_EMIT authorized();
}

void AuthorizationServer::respond(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &body) {
    socket->setProperty("answered", true);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Cache-Control: no-store\r\n";
    if (status == 405)
        response += "Allow: GET, POST\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace brimlo::runtime_service
