#pragma once
// The client connections the data plane is serving: counted for the status, capped, and all
// aborted together when the proxies stop. I/O thread only.

#include "dataplane/traffic/traffic_counters.h"

#include <cstddef>
#include <unordered_set>

namespace brimlo::runtime_service {

class Abortable {
public:
    // Closes every stream at once; pending handlers then finish with operation_aborted.
    virtual void abort() = 0;

protected:
    ~Abortable() = default;
};

class ConnectionRegistry {
public:
    ConnectionRegistry(TrafficCounters &counters, std::size_t limit) : m_counters(counters), m_limit(limit) {}

    bool full() const { return m_members.size() >= m_limit; }
    void add(Abortable *member);
    void remove(Abortable *member);
    void abortAll();

private:
    TrafficCounters &m_counters;
    std::size_t m_limit;
    std::unordered_set<Abortable *> m_members;
};

// Registers its owner for as long as it lives.
class RegisteredConnection {
public:
    RegisteredConnection(ConnectionRegistry &registry, Abortable *owner) : m_registry(registry), m_owner(owner) {
        m_registry.add(m_owner);
    }
    ~RegisteredConnection() { m_registry.remove(m_owner); }
    RegisteredConnection(const RegisteredConnection &) = delete;
    RegisteredConnection &operator=(const RegisteredConnection &) = delete;

private:
    ConnectionRegistry &m_registry;
    Abortable *m_owner;
};

} // namespace brimlo::runtime_service
