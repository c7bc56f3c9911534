/*
 * Maps each client TCP flow to a port from a fixed range and maps the port back, with time
 * supplied by the caller. Every entry lives once in a recency list, and both maps point at it by
 * list iterator, so lookup, touch and release each take constant time. portFor creates entries
 * only for an opening segment. finished and reset mark entries closed, and expire, or a full
 * table, frees them.
 */
#include "capture/tun/nat_table.h"

#include <algorithm>
#include <iterator>

namespace brimlo::tun {

NatTable::NatTable(NatLimits limits) : m_limits(limits) {
    // Ports run from firstPort for capacity ports, cut off at 65535: with firstPort 60000 and
    // capacity 16384, only 5536 ports exist.
    const std::size_t last = std::min<std::size_t>(std::size_t(m_limits.firstPort) + m_limits.capacity, 65536);
    for (std::size_t port = m_limits.firstPort; port < last; ++port)
        m_free.push_back(std::uint16_t(port));
}

bool NatTable::expired(const Entry &entry, TimePoint now) const {
    const auto idle = now - entry.lastSeen;
    // A closed entry is due closedTimeout after its closing time; an open one is due idleTimeout
    // after its last use.
    return entry.closed ? idle >= m_limits.closedTimeout : idle >= m_limits.idleTimeout;
}

void NatTable::touch(Order::iterator entry, TimePoint now) {
    // A closed entry keeps its time, so late acknowledgements cannot keep it alive.
    if (!entry->closed)
        entry->lastSeen = now;
    m_order.splice(m_order.end(), m_order, entry);
}

void NatTable::release(Order::iterator entry) {
    // Both maps are erased through the entry's own fields before m_order.erase destroys the node
    // that holds them.
    m_byPort.erase(entry->port);
    m_byFlow.erase(entry->flow);
    m_free.push_back(entry->port);
    m_order.erase(entry);
}

std::optional<std::uint16_t> NatTable::portFor(const Flow &flow, bool opening, TimePoint now) {
    if (const auto found = m_byFlow.find(flow); found != m_byFlow.end()) {
        const Order::iterator entry = found->second;
        // A new SYN on a flow that ended is a new connection (the client reused its port).
        if (!(opening && entry->closed)) {
            touch(entry, now);
            return entry->port;
        }
        // The old entry is freed first, so the reopened flow gets the front of the free queue,
        // which is its old port only when no other port was free.
        release(entry);
    }
    if (!opening)
        return std::nullopt;
    if (m_free.empty()) {
        // Closed entries are not kept in order of closing; look for any that is due, oldest first.
        for (auto entry = m_order.begin(); entry != m_order.end(); ++entry) {
            // The first closed or due entry in recency order is freed, even a closed one not yet
            // past closedTimeout; at most one is freed per call.
            if (expired(*entry, now) || entry->closed) {
                release(entry);
                break;
            }
        }
        if (m_free.empty())
            return std::nullopt;
    }
    const std::uint16_t port = m_free.front();
    m_free.pop_front();
    Entry entry;
    entry.flow = flow;
    entry.port = port;
    entry.lastSeen = now;
    m_order.push_back(std::move(entry));
    const Order::iterator added = std::prev(m_order.end());
    m_byPort.emplace(port, added);
    m_byFlow.emplace(flow, added);
    return port;
}

std::optional<Flow> NatTable::flowOf(std::uint16_t port, TimePoint now) {
    const auto found = m_byPort.find(port);
    if (found == m_byPort.end())
        return std::nullopt;
    touch(found->second, now);
    return found->second->flow;
}

void NatTable::finished(std::uint16_t port, Side side, TimePoint now) {
    const auto found = m_byPort.find(port);
    if (found == m_byPort.end())
        return;
    Entry &entry = *found->second;
    (side == Side::client ? entry.clientFinished : entry.listenerFinished) = true;
    // Closing happens once, so later FINs leave lastSeen at the closing time.
    if (entry.clientFinished && entry.listenerFinished && !entry.closed) {
        entry.closed = true;
        entry.lastSeen = now;
    }
}

void NatTable::reset(std::uint16_t port, TimePoint now) {
    const auto found = m_byPort.find(port);
    if (found == m_byPort.end() || found->second->closed)
        return;
    found->second->closed = true;
    found->second->lastSeen = now;
}

void NatTable::expire(TimePoint now) {
    for (auto entry = m_order.begin(); entry != m_order.end();) {
        // The next node is taken before release, which destroys the current one.
        const auto next = std::next(entry);
        if (expired(*entry, now))
            release(entry);
        entry = next;
    }
}

} // namespace brimlo::tun
