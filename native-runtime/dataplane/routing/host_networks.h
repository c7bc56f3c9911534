#pragma once
// This machine as its network interfaces show it, for two questions: is a client this machine,
// and is an address one that a client from elsewhere (a LAN peer of the shared proxies) must
// not reach through us. Closed to such clients: every address of this machine (loopback,
// link-local, unspecified, its LAN and virtual-interface addresses), the ranges of interfaces
// that are not physical links (container and VM bridges, other VPNs' tunnels), and private
// ranges the kernel routes through such an interface. Public addresses through a full-tunnel
// VPN stay open: the peer reaches the internet either way.
//
// The view of the interfaces is taken again when it is over a second old. Any thread.

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace brimlo::runtime_service {

struct InterfaceAddress {
    std::string interfaceName;
    asio::ip::address address;
    unsigned prefixLength = 0;
};

class HostNetworks {
public:
    // Whether the named interface is a physical link (an adapter, or a bridge or bond over one).
    using PhysicalLink = std::function<bool(const std::string &interfaceName)>;
    // Every address of every interface, loopback included.
    using Enumerate = std::function<std::vector<InterfaceAddress>()>;

    explicit HostNetworks(PhysicalLink physical, Enumerate enumerate = systemInterfaceAddresses);

    // A client whose address is this machine's own is this machine.
    bool isThisMachine(const asio::ip::address &address);
    // True when a client that is not this machine must not reach `address`.
    bool closedToPeers(const asio::ip::address &address);

    static std::vector<InterfaceAddress> systemInterfaceAddresses();

private:
    struct Network {
        InterfaceAddress entry;
        bool physical = false;
    };

    // The current view; the caller holds m_mutex.
    const std::vector<Network> &networks();
    bool isOwn(const asio::ip::address &address);
    // The interface the kernel would send to `address` from, as its address entry; none when
    // there is no route.
    const Network *egressFor(const asio::ip::address &address);

    PhysicalLink m_physical;
    Enumerate m_enumerate;
    std::mutex m_mutex;
    asio::io_context m_probeContext; // never run: the route probe is synchronous
    std::vector<Network> m_networks;
    std::chrono::steady_clock::time_point m_takenAt;
    bool m_taken = false;
};

} // namespace brimlo::runtime_service
