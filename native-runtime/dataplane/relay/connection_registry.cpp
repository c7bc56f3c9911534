/*
 * Admits client connections within the limits and tracks the members that abortAll() can reach.
 * admit() checks the overall total, then the peers' shared pool and the per-peer cap. Each
 * ClientSlot hands its count back through release() when it is destroyed or overwritten.
 */
#include "dataplane/relay/connection_registry.h"

#include <vector>

namespace brimlo::runtime_service {

ClientSlot &ClientSlot::operator=(ClientSlot &&other) noexcept {
    if (this != &other) {
        release();
        // The own slot was released first; the other is left empty so its destructor releases
        // nothing.
        m_registry = other.m_registry;
        m_peer = std::move(other.m_peer);
        other.m_registry = nullptr;
        other.m_peer.reset();
    }
    return *this;
}

void ClientSlot::release() {
    if (m_registry)
        m_registry->release(m_peer);
    m_registry = nullptr;
    m_peer.reset();
}

std::optional<ClientSlot> ConnectionRegistry::admit(const std::optional<asio::ip::address> &peer) {
    if (m_clients >= m_limits.total)
        return std::nullopt;
    if (peer) {
        // With the defaults, 4096 total minus 1024 reserved leaves 3072 for peers; a reserve at or
        // above the total leaves peers 0.
        const std::size_t peersMayUse =
            m_limits.total > m_limits.reservedForThisMachine ? m_limits.total - m_limits.reservedForThisMachine : 0;
        std::size_t &fromThisPeer = m_perPeer[*peer];
        if (m_peerClients >= peersMayUse || fromThisPeer >= m_limits.perPeer) {
            // operator[] created a zero entry for a new peer; erasing it keeps refused peers out
            // of the map.
            if (fromThisPeer == 0)
                m_perPeer.erase(*peer);
            return std::nullopt;
        }
        ++fromThisPeer;
        ++m_peerClients;
    }
    ++m_clients;
    return ClientSlot(this, peer);
}

void ConnectionRegistry::release(const std::optional<asio::ip::address> &peer) {
    --m_clients;
    if (!peer)
        return;
    --m_peerClients;
    const auto found = m_perPeer.find(*peer);
    if (found != m_perPeer.end() && --found->second == 0)
        m_perPeer.erase(found);
}

void ConnectionRegistry::add(Abortable *member) {
    // A duplicate insert is ignored, so each member is counted once.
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
