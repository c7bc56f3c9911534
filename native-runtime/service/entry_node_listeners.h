#pragma once
// Loopback stand-ins for entry nodes that the profile gives without an address: each is a
// listener on 127.0.0.1 that accepts and drops connections, so round-trip tests and the
// tunnel's reachability check exercise a real TCP connect without leaving the machine.

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

class QTcpServer;

namespace brimlo::runtime_service {

class EntryNodeListeners : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Port of a new listener, or none when the system refused one.
    std::optional<quint16> open();

private:
    std::vector<QTcpServer *> m_servers;
};

} // namespace brimlo::runtime_service
