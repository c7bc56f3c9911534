/*
 * Keeps answers in a list ordered by when each was last remembered, indexed by a map from address
 * to list iterator. remember refreshes an existing entry or appends a new one, evicting the list
 * front at capacity. nameOf drops an entry lazily once its expiry has passed.
 */
#include "capture/tun/dns_memory.h"

#include <algorithm>

namespace brimlo::tun {

void DnsMemory::remember(const asio::ip::address &address, const std::string &name, std::uint32_t ttlSeconds,
                         TimePoint now) {
    if (m_limits.capacity == 0)
        return;
    // With the default limits, a TTL of 172800 s is cut to the 24-hour cap and the two-minute
    // grace is added, so the entry lasts 24 h 2 min.
    const auto ttl = std::min(std::chrono::seconds(ttlSeconds), m_limits.maxTtl);
    const TimePoint expires = now + ttl + m_limits.grace;
    if (const auto found = m_byAddress.find(address); found != m_byAddress.end()) {
        found->second->name = name;
        found->second->expires = expires;
        // A refreshed entry moves to the back, so eviction takes the entry remembered longest ago.
        m_order.splice(m_order.end(), m_order, found->second);
        return;
    }
    if (m_order.size() >= m_limits.capacity) {
        m_byAddress.erase(m_order.front().address);
        m_order.pop_front();
    }
    m_order.push_back(Entry{address, name, expires});
    m_byAddress.emplace(address, std::prev(m_order.end()));
}

std::optional<std::string> DnsMemory::nameOf(const asio::ip::address &address, TimePoint now) {
    const auto found = m_byAddress.find(address);
    if (found == m_byAddress.end())
        return std::nullopt;
    if (now >= found->second->expires) {
        m_order.erase(found->second);
        m_byAddress.erase(found);
        return std::nullopt;
    }
    return found->second->name;
}

} // namespace brimlo::tun
