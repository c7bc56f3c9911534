#include "service/authorization_server.h"

#include "service/authorization_page.h"
#include "service/authorization_request.h"
#include "service/ech_config.h"

#include <QRandomGenerator>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace brimlo::runtime_service {

namespace {
constexpr qsizetype kMaxRequestHeadBytes = qsizetype{16} * 1024;
constexpr int kIdleTimeoutMs = 10000;
// One person confirms one device: a handful of connections is plenty, and a cap keeps a flood
// from using up the runtime's descriptors. At the cap a newcomer takes the place of the oldest
// connection that has not been answered, so silent connections cannot lock the page.
constexpr int kMaxConnections = 16;
// Pause after the system ran out of descriptors, instead of retrying the accept in a busy loop.
constexpr int kAcceptBackoffMs = 1000;

// Compares without stopping at the first difference, so timing does not reveal the code. Its
// length is fixed and no secret.
bool sameCode(const QString &left, const QString &right) {
    const QByteArray a = left.toUtf8();
    const QByteArray b = right.toUtf8();
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// Closes the oldest open connection among `owner`'s children that has asked nothing answerable
// yet; false when every one is being answered.
bool evictOldestUnanswered(QObject *owner) {
    for (QObject *child : owner->children()) {
        auto *socket = qobject_cast<QTcpSocket *>(child);
        if (socket && socket->state() == QAbstractSocket::ConnectedState && !socket->property("answered").toBool()) {
            socket->abort();
            socket->deleteLater();
            return true;
        }
    }
    return false;
}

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
    m_server->setMaxPendingConnections(kMaxConnections);
    connect(m_server, &QTcpServer::newConnection, this, &AuthorizationServer::accept);
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::SocketResourceError)
            return;
        m_server->pauseAccepting();
        QTimer::singleShot(kAcceptBackoffMs, m_server, [server = m_server] { server->resumeAccepting(); });
    });
    return true;
}

std::optional<QString> AuthorizationServer::currentLink() {
    if (m_code.isEmpty())
        return issueNewLink();
    if (!ensureListening())
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1%2%3").arg(m_server->serverPort()).arg(kAuthorizePathPrefix, m_code);
}

std::optional<QString> AuthorizationServer::issueNewLink() {
    if (!ensureListening())
        return std::nullopt;
    m_code = newCode();
    return currentLink();
}

void AuthorizationServer::accept() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_openConnections >= kMaxConnections && !evictOldestUnanswered(this)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_openConnections;
        connect(socket, &QObject::destroyed, this, [this] { --m_openConnections; });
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
            refuse(socket, AuthorizationRefusal::tooLarge);
        else
            socket->setProperty("head", head);
        return;
    }
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(m_server->serverPort());
    const ParsedAuthorizationRequest parsed = parseAuthorizationRequest(head.left(end), origin);
    if (const auto *refused = std::get_if<RefusedAuthorizationRequest>(&parsed)) {
        refuse(socket, refused->refusal);
        return;
    }
    const auto &[method, code, confirm] = std::get<AuthorizationRequest>(parsed);
    if (!sameCode(code, m_code)) {
        respond(socket, 410, "Gone", authorization_page::linkExpired());
        return;
    }
    if (!confirm) {
        if (method != "GET") {
            refuse(socket, AuthorizationRefusal::wrongMethod);
            return;
        }
        respond(socket, 200, "OK",
                m_authorized ? authorization_page::authorized()
                             : authorization_page::confirmationForm(QString(kAuthorizePathPrefix) + m_code + kConfirmPathSuffix, m_clientId));
        return;
    }
    // Only a form submission authorizes: a prefetching browser must not confirm by looking.
    if (method != "POST") {
        refuse(socket, AuthorizationRefusal::wrongMethod);
        return;
    }
    const bool first = !m_authorized;
    m_authorized = true;
    respond(socket, 200, "OK", authorization_page::authorized());
    if (first)
        Q_EMIT authorized();
}

void AuthorizationServer::refuse(QTcpSocket *socket, AuthorizationRefusal refusal) {
    respond(socket, statusOf(refusal), reasonOf(refusal), authorization_page::refused(refusal));
}

void AuthorizationServer::respond(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &body) {
    socket->setProperty("answered", true);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Cache-Control: no-store\r\n";
    response += "X-Frame-Options: DENY\r\n";
    response += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                "frame-ancestors 'none'; base-uri 'none'\r\n";
    // Same-origin, so the form's own POST carries this site's origin (with no-referrer browsers
    // send "Origin: null"); the link's code still never leaves for another site.
    response += "Referrer-Policy: same-origin\r\n";
    response += "X-Content-Type-Options: nosniff\r\n";
    if (status == 405)
        response += "Allow: GET, POST\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace brimlo::runtime_service

#include "moc_authorization_server.cpp"
