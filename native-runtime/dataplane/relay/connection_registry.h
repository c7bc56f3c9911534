#pragma once
// The client connections the data plane is serving: admitted within fair limits, counted for
// the status, and all aborted together when the proxies stop. I/O thread only.
//
// Limits: a total; a reserve of it that only this machine's own clients may use, so peers of the
// shared proxies cannot shut this machine out; and a cap per peer address, so one peer cannot
// shut the other peers out.

#include "dataplane/traffic/traffic_counters.h"

#include <asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <unordered_set>

namespace brimlo::runtime_service {

class Abortable {
public:
    // Closes every stream at once; pending handlers then finish with operation_aborted.
    virtual void abort() = 0;

protected:
    ~Abortable() = default;
};

struct ConnectionLimits {
    std::size_t total = 4096;
    std::size_t reservedForThisMachine = 1024;
    std::size_t perPeer = 256;
};

class ConnectionRegistry;

// One admitted client connection, from accept to close; moves with the client's socket (from
// its proxy session to its relay).
class ClientSlot {
public:
    ClientSlot() = default;
    ClientSlot(ClientSlot &&other) noexcept { *this = std::move(other); }
    ClientSlot &operator=(ClientSlot &&other) noexcept;
    ~ClientSlot() { release(); }

    // A client that is not this machine.
    bool fromPeer() const { return m_peer.has_value(); }

private:
    friend class ConnectionRegistry;
    ClientSlot(ConnectionRegistry *registry, std::optional<asio::ip::address> peer)
        : m_registry(registry), m_peer(std::move(peer)) {}
    void release();

    ConnectionRegistry *m_registry = nullptr;
    std::optional<asio::ip::address> m_peer;
};

class ConnectionRegistry {
public:
    ConnectionRegistry(TrafficCounters &counters, ConnectionLimits limits) : m_counters(counters), m_limits(limits) {}

    // A slot for a new client, or none when its share is used up. `peer`: the address of a
    // client that is not this machine; none for this machine's own.
    std::optional<ClientSlot> admit(const std::optional<asio::ip::address> &peer);

    void add(Abortable *member);
    void remove(Abortable *member);
    void abortAll();

private:
    friend class ClientSlot;
    void release(const std::optional<asio::ip::address> &peer);

    TrafficCounters &m_counters;
    ConnectionLimits m_limits;
    std::size_t m_clients = 0;
    std::size_t m_peerClients = 0;
    std::map<asio::ip::address, std::size_t> m_perPeer;
    std::unordered_set<Abortable *> m_members;
};

// Registers its owner for as long as it lives.
class RegisteredConnection {
public:
    RegisteredConnection(ConnectionRegistry &registry, Abortable *owner) : RegisteredConnection(&registry, owner) {}
    // With no registry, nothing.
    RegisteredConnection(ConnectionRegistry *registry, Abortable *owner) : m_registry(registry), m_owner(owner) {
        if (m_registry)
            m_registry->add(m_owner);
    }
    ~RegisteredConnection() {
        if (m_registry)
            m_registry->remove(m_owner);
    }
    RegisteredConnection(const RegisteredConnection &) = delete;
    RegisteredConnection &operator=(const RegisteredConnection &) = delete;

private:
    ConnectionRegistry *m_registry;
    Abortable *m_owner;
};

} // namespace brimlo::runtime_service
