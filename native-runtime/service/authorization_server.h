#pragma once
// The device-authorization site, served on 127.0.0.1 by this runtime. A link names one code;
// GET shows the confirmation form, POST to the link's /confirm authorizes the device. Issuing
// a new link retires the previous code.

#include "service/authorization_request.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace brimlo::runtime_service {

class AuthorizationServer : public QObject {
    Q_OBJECT
public:
    explicit AuthorizationServer(QObject *parent = nullptr);

    bool isAuthorized() const { return m_authorized; }
    void setClientId(const QString &clientId) { m_clientId = clientId; }
    // The current link, issuing the first one (and starting to listen) on demand;
    // none when no loopback port could be opened.
    std::optional<QString> currentLink();
    // A new link; the old one stops working.
    std::optional<QString> issueNewLink();

Q_SIGNALS:
    void authorized();

private:
    bool ensureListening();
    void accept();
    void handle(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, AuthorizationRefusal refusal);
    void respond(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &body);

    QTcpServer *m_server = nullptr;
    QString m_code;
    QString m_clientId;
    bool m_authorized = false;
    int m_openConnections = 0;
};

} // namespace brimlo::runtime_service
