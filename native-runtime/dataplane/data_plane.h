#pragma once
// The local proxies and everything they carry, on an I/O thread of their own. The control plane
// drives it through this small interface, from one thread: start, reconfigure, stop, and a
// snapshot of the counters at any time.

#include "dataplane/relay/connection_registry.h"
#include "dataplane/routing/host_networks.h"
#include "dataplane/routing/name_resolver.h"
#include "dataplane/routing/outbound.h"
#include "dataplane/routing/route_policy.h"
#include "dataplane/traffic/traffic_counters.h"

#include <asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>
#include "protocol/runtime_contract.h"

namespace asio {
class io_context;
}

namespace brimlo::runtime_service {

struct ProxyContext;
class ProxyListener;

struct DataPlaneSettings {
    // Ports on 127.0.0.1; 0 lets the system choose (tests).
    std::uint16_t socksPort = contract::defaultSocksPort;
    std::uint16_t httpPort = contract::defaultHttpPort;
    // Addresses to listen on as well, for LAN sharing: the same ports as on loopback.
    std::vector<asio::ip::address_v4> lanAddresses;
    RoutePolicy policy;
    // The plan's limit on what the route carries, per direction; 0 for none.
    std::uint64_t routeBytesPerSecond = 0;
    ConnectionLimits connectionLimits;
    // Time-outs of the proxies' sessions; tests shorten them.
    std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(15);
    std::chrono::steady_clock::duration idleTimeout = std::chrono::minutes(5);
    // The clock of the speed limit; none for the steady clock (tests give a fake one).
    TokenBucket::TimeSource limitClock;
    // This machine's networks, for telling peers from its own clients and what is closed to
    // peers; none: a view that takes no interface for a physical link.
    std::shared_ptr<HostNetworks> hosts;
    // Every socket the data plane opens outward (direct, to the route's nodes, name lookups).
    OutboundSocketOptions outboundSockets;
    // A resolver to use instead of the runtime's own, made on the I/O thread (tests).
    std::shared_ptr<NameResolver> resolver;
    // DNS servers for the runtime's resolver instead of those of resolv.conf (tests).
    std::vector<asio::ip::udp::endpoint> dnsServers;
};

struct ListenFailure {
    const char *proxy = ""; // "socks5" or "http"
    std::string address;
    std::uint16_t port = 0;
    std::error_code error;
};

struct ProxyPorts {
    std::uint16_t socks = 0;
    std::uint16_t http = 0;
};

class DataPlane {
public:
    // Makes the route's way out on the I/O thread's context, with the data plane's one resolver
    // and outbound socket options; the direct way is built in.
    using RouteFactory = std::function<std::unique_ptr<Outbound>(asio::io_context &, std::shared_ptr<NameResolver>,
                                                                 const OutboundSocketOptions &)>;

    explicit DataPlane(RouteFactory routeFactory);
    ~DataPlane();
    DataPlane(const DataPlane &) = delete;
    DataPlane &operator=(const DataPlane &) = delete;

    bool running() const { return m_thread.joinable(); }
    // Opens every listener or none; the counters start again from zero.
    std::variant<ProxyPorts, ListenFailure> start(const DataPlaneSettings &settings);
    // Routing, limit and LAN listeners take effect at once; the loopback ports stay. A LAN listener
    // that cannot be opened fails the whole change and leaves the previous LAN listeners.
    std::optional<ListenFailure> reconfigure(const DataPlaneSettings &settings);
    // Closes the listeners and every connection, and waits for the I/O thread to end.
    void stop();

    // Starts a packet engine (TUN capture) on the I/O thread, carried by the same routing, ways
    // out, limits and counters as the proxies; stop() aborts it with the connections. Gives the
    // engine's failure to start.
    using EngineFactory = std::function<std::shared_ptr<Abortable>(ProxyContext &, std::error_code &)>;
    std::error_code startEngine(const EngineFactory &factory);
    // Aborts the packet engine and what it carries; the proxies go on.
    void stopEngine();

    ProxyPorts ports() const { return m_ports; }
    TrafficSnapshot snapshot() const { return snapshotOf(m_counters); }

private:
    struct Listening;

    std::optional<ListenFailure> openLanListeners(const std::vector<asio::ip::address_v4> &addresses,
                                                  std::vector<std::shared_ptr<ProxyListener>> &opened);
    void applyOnIoThread(std::function<void()> work);

    RouteFactory m_routeFactory;
    TrafficCounters m_counters;
    std::unique_ptr<asio::io_context> m_io;
    std::unique_ptr<ProxyContext> m_context;
    std::shared_ptr<NameResolver> m_resolver;
    std::unique_ptr<Outbound> m_direct;
    std::unique_ptr<Outbound> m_route;
    std::shared_ptr<Abortable> m_engine;
    std::vector<std::shared_ptr<ProxyListener>> m_loopbackListeners;
    std::map<std::string, std::vector<std::shared_ptr<ProxyListener>>> m_lanListeners; // by address
    ProxyPorts m_ports;
    std::thread m_thread;
};

} // namespace brimlo::runtime_service
