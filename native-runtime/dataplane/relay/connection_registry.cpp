#include "dataplane/relay/connection_registry.h"

#include <vector>

namespace brimlo::runtime_service {

void ConnectionRegistry::add(Abortable *member) {
    if (m_members.insert(member).second)
        m_counters.activeConnections.fetch_add(1, std::memory_order_relaxed);
}

void ConnectionRegistry::remove(Abortable *member) {
    if (m_members.erase(member) > 0)
        m_counters.activeConnections.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionRegistry::abortAll() {
    // abort() only closes sockets; members leave the set later, from their handlers.
    const std::vector<Abortable *> members(m_members.begin(), m_members.end());
    for (Abortable *member : members)
        member->abort();
}

} // namespace brimlo::runtime_service
