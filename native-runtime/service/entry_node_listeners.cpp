/*
 * Each call to open adds a loopback listener owned by this object, and it stays open until the
 * object is destroyed.
 */
#include "service/entry_node_listeners.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace brimlo::runtime_service {

std::optional<quint16> EntryNodeListeners::open() {
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        delete server;
        return std::nullopt;
    }
    connect(server, &QTcpServer::newConnection, server, [server] {
        // Every pending connection is aborted at once, so a connect succeeds but nothing is
        // served.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    m_servers.push_back(server);
    return server->serverPort();
}

} // namespace brimlo::runtime_service
