/*
 * Answers which addresses belong to this machine and which a peer client must not reach, from a
 * cached list of interface addresses. networks() rebuilds that list through the enumerate function
 * once it is older than kViewLifetime, normalizing each address and tagging it physical or not;
 * isThisMachine and closedToPeers read it under m_mutex. For a private address, closedToPeers also
 * asks the kernel for its route through a connected UDP socket and checks the interface it would
 * leave by.
 */
#include "dataplane/routing/host_networks.h"

#include "dataplane/routing/target.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <bitset>

#ifndef _WIN32
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace brimlo::runtime_service {

namespace {

constexpr auto kViewLifetime = std::chrono::seconds(1);
// Any port does: connecting a datagram socket only asks the kernel for a route.
constexpr unsigned short kProbePort = 9;

// Normalizes through Target::fromAddress so interface and queried addresses are compared in one
// form.
asio::ip::address plain(const asio::ip::address &address) { return *Target::fromAddress(address, 0).address; }

bool sameAddress(const asio::ip::address &a, const asio::ip::address &b) {
    if (a.is_v4() != b.is_v4())
        return false;
    // IPv6 is compared by bytes, leaving out the scope id that address_v6 equality also compares,
    // so a link-local address matches with or without one.
    return a.is_v4() ? a.to_v4() == b.to_v4() : a.to_v6().to_bytes() == b.to_v6().to_bytes();
}

bool inPrefix(const asio::ip::address &address, const InterfaceAddress &network) {
    if (address.is_v4() != network.address.is_v4())
        return false;
    if (address.is_v4()) {
        const unsigned bits = std::min(network.prefixLength, 32u);
        // bits == 0 is handled apart because shifting a 32-bit value by 32 is undefined; /20 gives
        // 0xFFFFF000.
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
        return (address.to_v4().to_uint() & mask) == (network.address.to_v4().to_uint() & mask);
    }
    const auto a = address.to_v6().to_bytes();
    const auto b = network.address.to_v6().to_bytes();
    unsigned bits = std::min(network.prefixLength, 128u);
    for (std::size_t index = 0; bits > 0; ++index) {
        const unsigned take = std::min(bits, 8u);
        const auto mask = std::uint8_t(0xFF << (8 - take));
        if ((a[index] & mask) != (b[index] & mask))
            return false;
        bits -= take;
    }
    return true;
}

#ifndef _WIN32
unsigned prefixOf(const sockaddr *mask) {
    if (!mask)
        return 0;
    unsigned bits = 0;
    if (mask->sa_family == AF_INET) {
        bits = unsigned(std::bitset<32>(reinterpret_cast<const sockaddr_in *>(mask)->sin_addr.s_addr).count());
    } else if (mask->sa_family == AF_INET6) {
        for (const auto byte : reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr.s6_addr)
            bits += unsigned(std::bitset<8>(byte).count());
    }
    return bits;
}

std::optional<asio::ip::address> addressOf(const sockaddr *address) {
    if (!address)
        return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        // s_addr is in network order; address_v4 takes host order.
        return asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(v6->sin6_addr.s6_addr), std::end(v6->sin6_addr.s6_addr), bytes.begin());
        return asio::ip::address_v6(bytes, v6->sin6_scope_id);
    }
    return std::nullopt;
}
#endif

} // namespace

HostNetworks::HostNetworks(PhysicalLink physical, Enumerate enumerate)
    : m_physical(std::move(physical)), m_enumerate(std::move(enumerate)) {}

std::vector<InterfaceAddress> HostNetworks::systemInterfaceAddresses() {
    std::vector<InterfaceAddress> entries;
#ifndef _WIN32
    ifaddrs *list = nullptr;
    // On failure, and always on Windows, the list is empty.
    if (::getifaddrs(&list) != 0)
        return entries;
    for (const ifaddrs *item = list; item; item = item->ifa_next) {
        if (const auto address = addressOf(item->ifa_addr))
            entries.push_back({item->ifa_name, *address, prefixOf(item->ifa_netmask)});
    }
    ::freeifaddrs(list);
#endif
    return entries;
}

const std::vector<HostNetworks::Network> &HostNetworks::networks() {
    const auto now = std::chrono::steady_clock::now();
    if (m_taken && now - m_takenAt < kViewLifetime)
        return m_networks;
    m_networks.clear();
    // Rebuilt in place, so references and Network pointers taken before a refresh no longer hold.
    for (InterfaceAddress &entry : m_enumerate()) {
        entry.address = plain(entry.address);
        const bool physical = m_physical(entry.interfaceName);
        m_networks.push_back({std::move(entry), physical});
    }
    m_takenAt = now;
    m_taken = true;
    return m_networks;
}

bool HostNetworks::isOwn(const asio::ip::address &address) {
    for (const Network &network : networks()) {
        if (sameAddress(network.entry.address, address))
            return true;
    }
    return false;
}

bool HostNetworks::isThisMachine(const asio::ip::address &given) {
    const asio::ip::address address = plain(given);
    if (address.is_loopback())
        return true;
    const std::lock_guard lock(m_mutex);
    return isOwn(address);
}

const HostNetworks::Network *HostNetworks::egressFor(const asio::ip::address &address) {
    // A UDP connect sends nothing; it only makes the kernel pick a route and source address, which
    // local_endpoint reads back. Called with m_mutex held.
    asio::ip::udp::socket probe(m_probeContext);
    std::error_code error;
    const asio::ip::udp::endpoint target(address, kProbePort);
    probe.open(target.protocol(), error);
    if (!error)
        probe.connect(target, error);
    const auto source = error ? asio::ip::udp::endpoint() : probe.local_endpoint(error);
    if (error)
        return nullptr;
    for (const Network &network : networks()) {
        if (sameAddress(network.entry.address, plain(source.address())))
            return &network;
    }
    return nullptr;
}

bool HostNetworks::closedToPeers(const asio::ip::address &given) {
    const asio::ip::address address = plain(given);
    if (isMachineLocal(address))
        return true;
    const std::lock_guard lock(m_mutex);
    for (const Network &network : networks()) {
        if (sameAddress(network.entry.address, address))
            return true;
        if (!network.physical && inPrefix(address, network.entry))
            return true;
    }
    if (!isPrivateOrLocal(address))
        return false;
    const Network *egress = egressFor(address);
    // With no route the address stays open.
    return egress && !egress->physical;
}

} // namespace brimlo::runtime_service
