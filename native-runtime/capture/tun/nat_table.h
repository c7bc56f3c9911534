#pragma once
// The NAT of TCP termination: each captured connection gets a port of its own on the tun's peer
// address, so the kernel listener's accepted socket (whose remote port is that port) finds the
// original destination, and the listener's replies find the original client. Bounded: when every
// port is taken, the entry unused longest goes if it is closed or idle, else the new connection
// is refused. Idle entries and closed ones expire. Time is given by the caller; no clock here.

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace brimlo::tun {

struct Flow {
    asio::ip::address source;
    std::uint16_t sourcePort = 0;
    asio::ip::address destination;
    std::uint16_t destinationPort = 0;

    friend bool operator<(const Flow &a, const Flow &b) {
        return std::tie(a.source, a.sourcePort, a.destination, a.destinationPort)
            < std::tie(b.source, b.sourcePort, b.destination, b.destinationPort);
    }
    friend bool operator==(const Flow &, const Flow &) = default;
};

struct FlowHash {
    std::size_t operator()(const Flow &flow) const noexcept {
        const std::hash<asio::ip::address> address;
        std::size_t seed = address(flow.source);
        for (const std::size_t part : {std::size_t(flow.sourcePort), address(flow.destination), std::size_t(flow.destinationPort)})
            seed ^= part + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
        return seed;
    }
};

struct NatLimits {
    std::uint16_t firstPort = 20000;
    std::size_t capacity = 16384; // ports firstPort .. firstPort + capacity - 1
    // Longer than the relay's own idle time-out, so the relay always ends first.
    std::chrono::steady_clock::duration idleTimeout = std::chrono::minutes(6);
    // After both FINs or a reset: long enough for the last acknowledgements and the
    // listener's TIME_WAIT, so a port is not given to a new flow while the old one lingers.
    std::chrono::steady_clock::duration closedTimeout = std::chrono::seconds(60);
};

class NatTable {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit NatTable(NatLimits limits = {});

    // The port of a client's flow: its entry, or a new one when `opening` (a SYN without ACK).
    // None for a flow that has no entry and does not open one, or when the table is full.
    std::optional<std::uint16_t> portFor(const Flow &flow, bool opening, TimePoint now);
    // The flow behind a port, for the listener's side.
    std::optional<Flow> flowOf(std::uint16_t port, TimePoint now);

    enum class Side : std::uint8_t { client, listener };
    // A FIN from one side; once both sides have sent one, the entry counts as closed.
    void finished(std::uint16_t port, Side side, TimePoint now);
    // A reset from either side closes the entry at once.
    void reset(std::uint16_t port, TimePoint now);

    // Frees every entry idle or closed for longer than allowed.
    void expire(TimePoint now);
    std::size_t size() const { return m_byPort.size(); }

private:
    struct Entry {
        Flow flow;
        std::uint16_t port = 0;
        TimePoint lastSeen;
        bool clientFinished = false;
        bool listenerFinished = false;
        bool closed = false;
    };
    using Order = std::list<Entry>; // least recently used first

    bool expired(const Entry &entry, TimePoint now) const;
    void touch(Order::iterator entry, TimePoint now);
    void release(Order::iterator entry);

    NatLimits m_limits;
    Order m_order;
    std::unordered_map<std::uint16_t, Order::iterator> m_byPort;
    // Looked up for every client segment: hashed, not ordered.
    std::unordered_map<Flow, Order::iterator, FlowHash> m_byFlow;
    // Free ports, oldest freed first, so a port is reused as late as possible.
    std::deque<std::uint16_t> m_free;
};

} // namespace brimlo::tun
