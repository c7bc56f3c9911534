#pragma once
// Which name each address answered by the capture's DNS was for, so a connection that arrives
// with only an address is decided by the name the program asked for. Bounded (past the bound the
// entry remembered longest ago goes); an entry lives for its answer's TTL plus a grace, as
// programs keep answers a little past their TTL; when one address is answered for two names the
// newest answer wins. Time is given by the caller; no clock here.

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace brimlo::tun {

struct DnsMemoryLimits {
    std::size_t capacity = 16384;
    std::chrono::steady_clock::duration grace = std::chrono::minutes(2);
    // Answers that claim to live longer are kept this long.
    std::chrono::seconds maxTtl = std::chrono::hours(24);
};

class DnsMemory {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit DnsMemory(DnsMemoryLimits limits = {}) : m_limits(limits) {}

    void remember(const asio::ip::address &address, const std::string &name, std::uint32_t ttlSeconds, TimePoint now);
    // The name of the newest answer that held `address` and has not expired.
    std::optional<std::string> nameOf(const asio::ip::address &address, TimePoint now);
    std::size_t size() const { return m_byAddress.size(); }

private:
    struct Entry {
        asio::ip::address address;
        std::string name;
        TimePoint expires;
    };
    using Order = std::list<Entry>; // remembered longest ago first

    DnsMemoryLimits m_limits;
    Order m_order;
    std::map<asio::ip::address, Order::iterator> m_byAddress;
};

} // namespace brimlo::tun
